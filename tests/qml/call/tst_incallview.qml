import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 900
    height: 760

    Item { id: box; width: 900; height: 760 }
    Component { id: comp; InCallView {} }

    // An open popup that holds the keyboard focus.
    Popup {
        id: popup
        focus: true
        Button { id: popupButton; objectName: "popupButton"; text: "In the popup" }
    }

    TestCase {
        id: testCase
        name: "InCallView"
        when: windowShown

        // The moment after the wrap-up shows is read from the press guard's
        // clock, stopped here and moved on by the test: later() is the
        // agent's pause between presses.
        function later(ms) { pressGuard.frozenNow += ms }

        function init() {
            fake.reset(); box.width = 900; box.enabled = true; fake.set(call, "state", "connecting")
            pressGuard.reset()
            pressGuard.frozenNow = 1e9
        }
        function cleanup() {
            popup.close(); tryVerify(function() { return !popup.visible })
            pressGuard.frozenNow = NaN
        }

        function page() { return createTemporaryObject(comp, box) }
        // Ends the call with these values; the agent then waits until the
        // wrap-up takes clicks.
        function wrapUp(p, values) {
            fake.update(call, Object.assign({ state: "completed" }, values || {}))
            verify(findChild(p, "wrapupBar").visible)
            waitForRendering(p)
            later(pressGuard.holdMs)
        }
        function names() { return fake.calls(call).map(function(c) { return c.name }) }
        function inside(item, ancestor) {
            for (let it = item; it; it = it.parent) {
                if (it === ancestor)
                    return true
            }
            return false
        }

        function test_fmt() {
            const p = page()
            const cases = [[0, "00:00"], [59, "00:59"], [61, "01:01"], [600, "10:00"], [3600, "60:00"], [6000, "100:00"]]
            for (const c of cases)
                compare(p.fmt(c[0]), c[1], String(c[0]))
        }

        function test_status_text_and_colour_data() {
            return [
                { tag: "connecting", state: "connecting", bs: "", text: "Connecting…", colour: "textDim" },
                { tag: "ringing", state: "ringing", bs: "", text: "Ringing…", colour: "amber" },
                { tag: "live", state: "in-progress", bs: "", text: "01:05", colour: "brandLight" },
                { tag: "ended", state: "completed", bs: "", text: "Ended", colour: "textDim" },
                { tag: "error", state: "error", bs: "", text: "Error", colour: "textDim" },
                { tag: "bs in-progress not live", state: "ringing", bs: "IN-Progress", text: "In Progress", colour: "brandLight" },
                { tag: "bs in-progress live", state: "in-progress", bs: "in-progress", text: "01:05", colour: "brandLight" },
                { tag: "bs queued", state: "ringing", bs: "queued", text: "Queued", colour: "textDim" },
                { tag: "bs ringing", state: "connecting", bs: "Ringing", text: "Ringing…", colour: "amber" },
                { tag: "bs pending", state: "connecting", bs: "pending", text: "Pending", colour: "textDim" },
                { tag: "bs done", state: "completed", bs: "done", text: "Completed", colour: "textDim" },
                { tag: "bs failed", state: "completed", bs: "failed", text: "Failed", colour: "textDim" },
                { tag: "bs other", state: "completed", bs: "customer-disconnected", text: "Customer disconnected", colour: "textDim" },
                { tag: "bs underscore", state: "completed", bs: "hung_up", text: "Hung_up", colour: "textDim" },
            ]
        }
        function test_status_text_and_colour(d) {
            const p = page()
            fake.update(call, { state: d.state, backendStatus: d.bs, durationSec: 65 })
            compare(p.statusText(), d.text)
            compare(String(p.statusColor()), String(Theme[d.colour]))
            compare(findChild(p, "statusLabel").text, d.text)
        }

        function test_title_and_agent() {
            const p = page()
            fake.update(call, { number: "", agentName: "Sales Desk" })
            compare(findChild(p, "title").text, "Sales Desk")
            verify(findChild(p, "agentDot").visible)
            fake.update(call, { number: "+9180001", agentName: "" })
            compare(findChild(p, "title").text, "+9180001")
            verify(!findChild(p, "agentDot").visible)
        }

        function test_end_banner_data() {
            return [
                { tag: "disconnected", reason: "Customer disconnected", severe: true, warn: false, icon: "phone-off" },
                { tag: "failed", reason: "Call failed", severe: true, warn: false, icon: "phone-off" },
                { tag: "rejected", reason: "Rejected", severe: true, warn: false, icon: "phone-off" },
                { tag: "no answer", reason: "No answer", severe: false, warn: true, icon: "call-end" },
                { tag: "busy", reason: "Busy", severe: false, warn: true, icon: "call-end" },
                { tag: "cancelled", reason: "Cancelled", severe: false, warn: true, icon: "call-end" },
                { tag: "both", reason: "fail busy", severe: true, warn: true, icon: "phone-off" },
                { tag: "completed", reason: "Completed", severe: false, warn: false, icon: "check" },
                { tag: "elsewhere", reason: "Answered elsewhere", severe: false, warn: false, icon: "check" },
                { tag: "not placed", reason: "Call could not be placed", severe: true, warn: false, icon: "phone-off" },
            ]
        }
        function test_end_banner(d) {
            const p = page()
            const b = findChild(p, "endBanner")
            fake.update(call, { state: "completed", endReason: d.reason, durationSec: 0 })
            verify(b.visible)
            compare(b.severe, d.severe)
            compare(b.warn, d.warn)
            compare(b.iconName, d.icon)
            compare(findChild(p, "endDuration").text, "")
            fake.set(call, "durationSec", 75)
            compare(findChild(p, "endDuration").text, "01:15")
            fake.set(call, "endReason", "")
            verify(!b.visible)
        }

        // The wrap-up says so while its data has not reached the backend
        // (kept to be sent again), where it says why the call ended, beside
        // the duration, and stops saying so once it has; heard with the
        // heading.
        function test_wrapup_says_when_its_data_is_not_saved_yet() {
            const p = page()
            fake.update(call, { state: "completed", endReason: "Customer disconnected", durationSec: 75 })
            const note = findChild(p, "unsentNote")
            const banner = findChild(p, "endBanner")
            verify(!findChild(p, "unsentNoteRow").visible)
            compare(banner.Accessible.description, "01:15")
            waitForRendering(p)
            const duration = findChild(p, "endDuration").mapToItem(p, 0, 0)
            fake.set(call, "dataUnsent", true)
            verify(findChild(p, "unsentNoteRow").visible)
            compare(note.text, "Not saved yet — will retry")
            compare(banner.Accessible.description, "01:15 Not saved yet — will retry")
            waitForRendering(p)
            // The duration stays where it was.
            compare(findChild(p, "endDuration").mapToItem(p, 0, 0).x, duration.x)
            fake.set(call, "dataUnsent", false)
            verify(!findChild(p, "unsentNoteRow").visible)
        }

        // Nothing moves under the pointer when the call ends: the banner
        // shows above the wrap-up bar, where the controls were, and the call
        // data keeps its top. During the call no room is left empty above
        // the data: it starts right under the call's card.
        function test_end_keeps_the_disposition_chips_in_place_data() {
            return [
                { tag: "with a reason", reason: "Customer disconnected" },
                { tag: "without a reason", reason: "" },
            ]
        }
        function test_end_keeps_the_disposition_chips_in_place(d) {
            fake.set(dialer, "dispositions", [
                { key: "interested", label: "Interested", color: "#22c55e", icon: "", isDefault: false, children: [] },
                { key: "callback", label: "Callback later", color: "#60a5fa", icon: "", isDefault: true, children: [] }])
            fake.set(call, "state", "in-progress")
            const p = page()
            waitForRendering(p)
            const chip = findChild(p, "chip_callback")
            verify(chip)
            const before = chip.mapToItem(p, 0, 0)
            const panelTop = findChild(p, "wideDataPanel").mapToItem(p, 0, 0).y
            const card = findChild(p, "callHeading").parent.parent
            compare(panelTop, card.mapToItem(p, 0, card.height).y + 14, "the data right under the call's card")
            fake.update(call, { state: "completed", endReason: d.reason, durationSec: 16 })
            compare(findChild(p, "endBanner").visible, d.reason !== "")
            waitForRendering(p)
            const slot = findChild(p, "endBannerSlot")
            verify(slot.visible, "the banner's place held in the wrap-up")
            verify(findChild(p, "dataArea").mapToItem(p, 0, findChild(p, "dataArea").height).y
                   <= slot.mapToItem(p, 0, 0).y - 14, "the call data above the banner")
            verify(slot.mapToItem(p, 0, slot.height).y <= findChild(p, "wrapupBar").mapToItem(p, 0, 0).y,
                   "the banner above the wrap-up bar")
            compare(findChild(p, "wideDataPanel").mapToItem(p, 0, 0).y, panelTop)
            const after = chip.mapToItem(p, 0, 0)
            compare(after.x, before.x)
            compare(after.y, before.y)
        }

        function test_queue_badge() {
            const p = page()
            const badge = findChild(p, "queueBadge")
            verify(!badge.visible)
            fake.update(incoming, { count: 1, incomingCalls: [{ callId: "a", number: "101", name: "A" }] })
            verify(badge.visible)
            compare(findChild(p, "queueBadgeText").text, "1 waiting")
            fake.update(incoming, { count: 3, incomingCalls: [{ callId: "a", number: "101", name: "A" },
                                                              { callId: "b", number: "102", name: "" },
                                                              { callId: "c", number: "103", name: "103" }] })
            compare(findChild(p, "queueBadgeText").text, "3 in queue")
            compare(p.queueTip(), "Waiting: A (101), 102, 103")
        }

        // A phone number in the call's heading is never cut. In the window
        // at the smallest width it allows (the page 532 px beside the rail,
        // 512 at 680) the card's own traffic read-out gives the number its
        // room; at the narrowest, with a queue waiting, a long number
        // wraps. A name may still be cut. On a wide page all of it shows.
        function test_number_in_the_heading_is_never_cut_data() {
            return [
                { tag: "700 px window", width: 532, number: "+919800011122", queue: 0, meter: false, lines: 1 },
                { tag: "700 px, a queue", width: 532, number: "+919800011122", queue: 2, meter: false, lines: 1 },
                { tag: "680 px, 16 digits, a queue", width: 512, number: "+4420794600001234", queue: 12, meter: false,
                  lines: 2 },
                { tag: "wide page", width: 900, number: "+919800011122", queue: 2, meter: true, lines: 1 },
                { tag: "ringing at 700 px", width: 532, number: "+4420794600001234", queue: 0, meter: false, lines: 1,
                  state: "ringing" }
            ]
        }
        function test_number_in_the_heading_is_never_cut(d) {
            box.width = d.width
            const p = page()
            const calls = []
            for (let i = 0; i < d.queue; ++i)
                calls.push({ callId: "q" + i, number: "10" + i, name: "" })
            fake.update(incoming, { count: d.queue, incomingCalls: calls })
            fake.update(call, { state: d.state || "in-progress", number: d.number, agentName: "All Agents",
                                durationSec: 83, backendStatus: "in-progress", totalKbps: 64, upKbps: 32, downKbps: 32 })
            waitForRendering(p)
            const title = findChild(p, "title")
            compare(title.text, d.number)
            verify(!title.truncated, "the number is cut")
            compare(title.lineCount, d.lines)
            compare(findChild(p, "cardMeter").visible, d.meter)
            compare(findChild(p, "liveMarker").visible, (d.state || "in-progress") === "in-progress")
            // Inside the card, clear of what stands beside it.
            const card = findChild(p, "callHeading").parent.parent
            const at = title.mapToItem(card, 0, 0)
            verify(at.x + title.contentWidth <= card.width - 18, "past the card: " + (at.x + title.contentWidth))
            const live = findChild(p, "liveMarker")
            if (live.visible)
                verify(at.x + title.contentWidth <= live.mapToItem(card, 0, 0).x, "under the LIVE marker")
            verify(title.contentHeight <= card.height)
        }
        // At every page width from the smallest window's up, a number that
        // fits beside the queue badge and the LIVE marker stays on one line:
        // the card's traffic read-out shows only where it leaves that room.
        function test_number_stays_on_one_line_at_every_width() {
            const p = page()
            fake.update(incoming, { count: 2, incomingCalls: [{ callId: "a", number: "101", name: "" },
                                                              { callId: "b", number: "102", name: "" }] })
            fake.update(call, { state: "in-progress", number: "+919800011122", agentName: "All Agents",
                                durationSec: 83, backendStatus: "in-progress", totalKbps: 64 })
            const title = findChild(p, "title")
            const meter = findChild(p, "cardMeter")
            const row = findChild(p, "callHeading").parent
            let shown = 0
            for (let w = 512; w <= 1000; w += 4) {
                box.width = w
                waitForItemPolished(row)
                compare(title.lineCount, 1, "at " + w + " px")
                verify(!title.truncated, "at " + w + " px")
                if (meter.visible)
                    ++shown
            }
            verify(shown > 0, "the read-out shows where there is room")
        }

        function test_name_in_the_heading_may_be_cut() {
            box.width = 532
            const p = page()
            fake.update(call, { state: "in-progress", number: "", agentName: "Collections reminder with a rather long name",
                                durationSec: 5 })
            waitForRendering(p)
            const title = findChild(p, "title")
            verify(title.truncated)
            compare(title.lineCount, 1)
            verify(findChild(p, "cardMeter").visible, "the read-out gives no room to a name")
        }

        function test_column_width() {
            const p = page()
            const col = findChild(p, "column")
            box.width = 980
            compare(col.width, 780)
            box.width = 981
            compare(col.width, 981 - 2 * Theme.pagePadH)
            box.width = 2000
            compare(col.width, 1180)
        }

        function test_control_enable_matrix_data() {
            return [
                { tag: "connecting", state: "connecting", enabled: [false, false, false, true], row: true },
                { tag: "ringing", state: "ringing", enabled: [false, false, false, true], row: true },
                { tag: "error", state: "error", enabled: [false, false, false, false], row: true },
                { tag: "live", state: "in-progress", enabled: [true, true, true, true], row: true },
                { tag: "completed", state: "completed", row: false },
            ]
        }
        function test_control_enable_matrix(d) {
            const p = page()
            fake.set(call, "state", d.state)
            compare(findChild(p, "controlRow").visible, d.row)
            compare(findChild(p, "wrapupBar").visible, !d.row)
            if (!d.row)
                return
            const ids = ["muteBtn", "holdBtn", "mergeBtn", "endBtn"]
            compare(ids.map(function(id) { return findChild(p, id).enabled }), d.enabled)
            // Add call last: its dialog is modal.
            for (const id of ["muteBtn", "holdBtn", "endBtn", "mergeBtn"])
                mouseClick(findChild(p, id + "_button"))
            const expected = d.state === "in-progress" ? ["toggleMute", "toggleHold", "hangup"]
                             : d.state === "error" ? [] : ["hangup"]
            compare(names(), expected)
            // A disabled control fades; in "error" End too, so nothing there
            // looks like a live call's.
            const faded = function () { return ids.map(function(id) { return findChild(p, id + "_button").opacity }) }
            tryVerify(function () { return String(faded()) === String(d.enabled.map(function(on) { return on ? 1 : 0.4 })) },
                      2000, "opacities " + faded())
            compare(findChild(p, "mergeDialog").opened || findChild(p, "mergeDialog").visible, d.state === "in-progress")
        }

        function test_pending_requests_disable_their_buttons() {
            const p = page()
            fake.set(call, "state", "in-progress")
            fake.update(call, { holdPending: true, merging: true })
            verify(!findChild(p, "holdBtn").enabled)
            verify(!findChild(p, "mergeBtn").enabled)
            verify(findChild(p, "muteBtn").enabled)
            compare(findChild(p, "holdBtn_caption").text, "Holding…")
            compare(findChild(p, "mergeBtn_caption").text, "Adding…")
            fake.update(call, { holdPending: false, merging: false, othersHeld: true, muted: true })
            compare(findChild(p, "holdBtn_caption").text, "Resume")
            compare(findChild(p, "muteBtn_caption").text, "Unmute")
            fake.set(call, "holdPending", true)
            compare(findChild(p, "holdBtn_caption").text, "Holding…")
        }

        function test_wrapup_countdown_and_done_order() {
            const p = page()
            wrapUp(p, { wrapupRemaining: 20, wrapupHeld: false })
            const label = findChild(p, "countdown")
            compare(label.text, "20s left")
            fake.set(call, "wrapupRemaining", 19)
            compare(label.text, "19s left")
            // Heard under the name the settings give the same time.
            compare(findChild(p, "addDataBtn").Accessible.description, "Data collection after call: 19s left")
            mouseClick(findChild(p, "addDataBtn"))
            compare(names()[0], "holdWrapup")
            fake.set(call, "wrapupHeld", true)
            compare(label.text, "Take your time")
            compare(findChild(p, "addDataBtn").Accessible.description, "Data collection after call: Take your time")
            fake.clearCalls()
            mouseClick(findChild(p, "doneBtn"))
            compare(names(), ["saveCollectedData", "finishWrapup"])
        }

        function test_add_call_data_focuses_panel() {
            const p = page()
            wrapUp(p, { dataFields: [{ key: "name", type: "string", description: "", value: "", custom: false }] })
            mouseClick(findChild(p, "addDataBtn"))
            const panel = findChild(p, "wideDataPanel")
            tryVerify(function() { return findChild(panel, "field_name").valueInput.activeFocus })
        }

        // The rectangle where two items overlap, in the page's coordinates.
        function overlap(p, a, b) {
            const ra = a.mapToItem(p, 0, 0, a.width, a.height), rb = b.mapToItem(p, 0, 0, b.width, b.height)
            const x = Math.max(ra.x, rb.x), y = Math.max(ra.y, rb.y)
            return Qt.rect(x, y, Math.min(ra.x + ra.width, rb.x + rb.width) - x,
                           Math.min(ra.y + ra.height, rb.y + rb.height) - y)
        }

        // The wrap-up buttons lie under the call controls they replace (at
        // every width: both rows are centred): a click aimed at the control
        // that has just gone lands on them. A click already on its way as the
        // bar shows, or one with the pointer still resting where it was aimed
        // at the control, does nothing for a moment; a click aimed at the bar
        // (the pointer moved onto it) acts at once.
        function test_wrapup_ignores_clicks_aimed_at_the_controls_it_replaces_data() {
            return [
                { tag: "Done under End", button: "doneBtn", under: "endBtn", acts: ["saveCollectedData", "finishWrapup"] },
                { tag: "Done under Add call", button: "doneBtn", under: "mergeBtn", acts: ["saveCollectedData", "finishWrapup"] },
                { tag: "Add call data under Hold", button: "addDataBtn", under: "holdBtn", acts: ["holdWrapup"] },
                { tag: "compact: Done under End", width: 560, button: "doneBtn", under: "endBtn", acts: ["saveCollectedData", "finishWrapup"] },
            ]
        }
        function test_wrapup_ignores_clicks_aimed_at_the_controls_it_replaces(d) {
            if (d.width)
                box.width = d.width
            const p = page()
            fake.set(call, "state", "in-progress")
            waitForRendering(p)
            const old = findChild(p, d.under + "_button")
            const oldRect = old.mapToItem(p, 0, 0, old.width, old.height)

            fake.set(call, "state", "completed")
            waitForRendering(p)
            const button = findChild(p, d.button)
            const both = overlap(p, old, button)
            verify(both.width > 4 && both.height > 4, "no overlap: " + both)
            // Aimed at the control, at a point inside its circle.
            const x = both.x + both.width / 2, y = both.y + both.height / 2
            const dx = x - (oldRect.x + oldRect.width / 2), dy = y - (oldRect.y + oldRect.height / 2)
            verify(dx * dx + dy * dy < (oldRect.width / 2) * (oldRect.width / 2), "the point lies outside the circle")

            // The pointer rests where the agent aimed at the control.
            fake.set(call, "state", "in-progress")
            waitForRendering(p)
            mouseMove(p, x, y)
            fake.set(call, "state", "completed")
            waitForRendering(p)
            mouseClick(p, x, y)                  // on its way
            later(400)
            mouseDoubleClickSequence(p, x, y)    // unmoved
            later(599)
            mouseClick(p, x, y)
            compare(names(), [])
            verify(findChild(p, "wrapupBar").visible)

            // Aimed at the button that lies there now: it acts.
            fake.set(call, "state", "in-progress")
            fake.set(call, "state", "completed")
            waitForRendering(p)
            later(400)
            mouseMove(p, 0, 0)
            mouseClick(button)
            compare(names().slice(0, d.acts.length), d.acts)
        }

        // The agent clicks End twice: the first click ends the call (the call
        // engine shows the wrap-up at once), the second lands where Done now
        // lies. The wrap-up stays open with no disposition chosen, for a slow
        // double-click too; from a second after the wrap-up showed, Done acts.
        function test_double_click_on_end_leaves_the_wrapup_open_data() {
            return [{ tag: "a double-click", pause: 120 }, { tag: "a slow one", pause: 750 },
                    { tag: "slower still", pause: 999 }]
        }
        function test_double_click_on_end_leaves_the_wrapup_open(d) {
            const p = page()
            fake.set(call, "state", "in-progress")
            waitForRendering(p)
            const end = findChild(p, "endBtn_button")
            const done = findChild(p, "doneBtn")
            // The lower part of End, where Done will lie.
            const e = end.mapToItem(p, 0, 0, end.width, end.height)
            const x = e.x + e.width / 2 - 8, y = e.y + e.height - 10
            mouseClick(p, x, y)
            compare(names(), ["hangup"])
            fake.set(call, "state", "completed")
            waitForRendering(p)
            verify(done.contains(done.mapFromItem(p, x, y)), "Done does not lie under the click")
            later(d.pause)
            mouseClick(p, x, y)
            compare(names(), ["hangup"])
            verify(findChild(p, "wrapupBar").visible)
            later(1000 - d.pause)
            mouseClick(p, x, y)
            compare(names(), ["hangup", "saveCollectedData", "finishWrapup"])
        }

        // Each time the wrap-up shows it takes no click for a moment.
        function test_wrapup_takes_clicks_after_a_moment() {
            const p = page()
            fake.set(call, "state", "completed")
            waitForRendering(p)
            const done = findChild(p, "doneBtn"), add = findChild(p, "addDataBtn")
            mouseClick(done)
            mouseDoubleClickSequence(add)
            compare(names(), [])
            later(1000)
            mouseClick(done)
            compare(names(), ["saveCollectedData", "finishWrapup"])
            box.visible = false
            box.visible = true
            waitForRendering(p)
            mouseClick(done)
            compare(names(), ["saveCollectedData", "finishWrapup"])
            later(1000)
            mouseClick(add)
            compare(names().slice(0, 3), ["saveCollectedData", "finishWrapup", "holdWrapup"])
        }

        // When the wrap-up replaces the controls, the focus they held (or
        // the focus on nothing) lands on the wrap-up's heading: why the call
        // ended, or the call's heading without a reason to show. A control
        // still shown that has it keeps it.
        function test_wrapup_focus_data() {
            return [
                { tag: "End had it", focus: "endBtn_button", expect: "endBanner" },
                { tag: "Mute had it", focus: "muteBtn_button", expect: "endBanner" },
                { tag: "with a disposition chosen", focus: "endBtn_button", disposition: "callback", expect: "endBanner" },
                { tag: "nothing had it", focus: "", expect: "endBanner" },
                { tag: "no catalogue", focus: "endBtn_button", catalogue: [], expect: "endBanner" },
                { tag: "no reason to show", focus: "endBtn_button", reason: "", expect: "callHeading" },
                { tag: "a data field being typed in", focus: "valueField", expect: "valueField" },
                { tag: "a control in a popup holds it", focus: "popupButton", expect: "popupButton" },
                { tag: "a popup itself holds it", focus: "popup", expect: "popup" },
                { tag: "the page is disabled", focus: "endBtn_button", disabled: true, expect: "" },
            ]
        }
        function test_wrapup_focus(d) {
            fake.set(dialer, "dispositions", d.catalogue !== undefined ? d.catalogue : [
                { key: "interested", label: "Interested", color: "#22c55e", icon: "", isDefault: false, children: [] },
                { key: "callback", label: "Callback later", color: "#60a5fa", icon: "", isDefault: true, children: [] }])
            fake.update(call, { state: "in-progress", disposition: d.disposition || "",
                                dataFields: [{ key: "city", type: "string", description: "", value: "", custom: false }] })
            const p = page()
            waitForRendering(p)
            if (d.focus === "popupButton" || d.focus === "popup") {
                popup.open()
                tryVerify(function() { return popup.opened })
                if (d.focus === "popup") {
                    popupButton.focus = false
                    popup.contentItem.forceActiveFocus()
                    verify(!popupButton.activeFocus)
                } else
                    popupButton.forceActiveFocus(Qt.TabFocusReason)
            } else if (d.focus === "") {
                harness.forceActiveFocus()
            } else {
                findChild(p, d.focus).forceActiveFocus(Qt.TabFocusReason)
            }
            const before = harness.Window.activeFocusItem
            verify(before, "nothing took the focus to begin with")
            if (d.disabled)
                box.enabled = false
            fake.clearCalls()
            // As the call engine ends a call: the reason, then the state.
            fake.set(call, "endReason", d.reason !== undefined ? d.reason : "Customer disconnected")
            fake.set(call, "state", "completed")
            const now = harness.Window.activeFocusItem
            if (d.expect === "") {
                verify(!now || !inside(now, p) || !now.visible,
                       "a disabled page took the focus: " + (now ? now.objectName : ""))
                return
            }
            verify(now, "the focus is on nothing")
            if (d.expect === "popup") {
                verify(now === before, "the focus left the popup for " + now.objectName)
                return
            }
            compare(now.objectName, d.expect)
            verify(now.visible)
            // Taking the focus picks nothing and holds nothing.
            compare(names(), [])
        }

        // A second press meant for End, which has just gone, acts on
        // nothing the wrap-up brought up, however late it comes: the keys
        // rest on the wrap-up's heading (items: a chip, Add call data
        // without a catalogue, Done).
        function test_second_press_after_end_data() {
            const rows = []
            for (const key of [{ n: "Return", k: Qt.Key_Return }, { n: "Space", k: Qt.Key_Space }])
                for (const pause of [120, 900, 3000])
                    for (const cat of [true, false])
                        rows.push({ tag: key.n + " again after " + pause + " ms" + (cat ? "" : ", no catalogue"),
                                    key: key.k, pause: pause, catalogue: cat })
            return rows
        }
        function test_second_press_after_end(d) {
            fake.set(dialer, "dispositions", d.catalogue ? [
                { key: "sale", label: "Sale closed", color: "", icon: "", isDefault: false, children: [] },
                { key: "callback", label: "Callback later", color: "", icon: "", isDefault: true, children: [] }] : [])
            fake.set(call, "state", "in-progress")
            const p = page()
            // The agent reaches End by Tab and presses it.
            findChild(p, "endBtn_button").forceActiveFocus(Qt.TabFocusReason)
            keyClick(d.key)
            compare(names(), ["hangup"])
            fake.set(call, "endReason", "Completed")
            fake.set(call, "state", "completed")
            later(d.pause)
            keyClick(d.key)
            compare(names(), ["hangup"])
            compare(harness.Window.activeFocusItem.objectName, "endBanner")
        }

        // Typing on as a call comes up by itself (into a search, "type, Tab
        // to the result, Return"): the keys land on the call's heading, and
        // Tab carries the moment on to End, the first stop while the call is
        // set up, so the Return meant for the search ends nothing. End
        // pressed after the moment, or reached again after it, acts.
        function test_typed_on_as_the_call_comes_up_data() {
            return [
                { tag: "Tab and Return 200 ms after", keys: [Qt.Key_Tab, Qt.Key_Return], pause: 200 },
                { tag: "letters, Tab, Space", keys: [Qt.Key_A, Qt.Key_S, Qt.Key_Tab, Qt.Key_Space], pause: 0 },
                { tag: "Tab, Shift+Tab, Tab, Return at 900 ms", keys: [Qt.Key_Tab, Qt.Key_Backtab, Qt.Key_Tab, Qt.Key_Return], pause: 900 },
            ]
        }
        function test_typed_on_as_the_call_comes_up(d) {
            fake.update(call, { state: "connecting", number: "+919822213579" })
            const p = page()
            p.takeFocus()
            verify(findChild(p, "callHeading").activeFocus)
            later(d.pause)
            for (const k of d.keys)
                keyClick(k, k === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
            compare(harness.Window.activeFocusItem.objectName, "endBtn_button")
            compare(names(), [])
            later(1000 - d.pause)
            keyClick(Qt.Key_Return)
            compare(names(), ["hangup"])
        }

        // The call's heading takes the keys when the page comes up; it does
        // nothing with them, and Tab goes on to the call's controls.
        function test_call_heading() {
            fake.update(call, { state: "ringing", number: "+919822213579", agentName: "Asha" })
            const p = page()
            p.takeFocus()
            const heading = findChild(p, "callHeading")
            verify(heading.activeFocus)
            compare(heading.Accessible.name, "+919822213579, Ringing…")
            for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_M, Qt.Key_7])
                keyClick(key)
            compare(names(), [])
            keyClick(Qt.Key_Tab)
            compare(harness.Window.activeFocusItem.objectName, "endBtn_button")
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(heading.activeFocus)
            fake.set(call, "state", "in-progress")
            compare(heading.Accessible.name, "+919822213579, in progress")
            keyClick(Qt.Key_Tab)
            compare(harness.Window.activeFocusItem.objectName, "muteBtn_button")
        }

        function test_add_to_call_dialog() {
            const p = page()
            fake.set(call, "state", "in-progress")
            const dlg = findChild(p, "mergeDialog")
            mouseClick(findChild(p, "mergeBtn_button"))
            tryVerify(function() { return dlg.opened })
            // Named by its heading in the accessibility tree, its controls
            // by what they are.
            compare(dlg.contentItem.parent.Accessible.name, "Add someone to this call")
            compare(["mergeNumberField", "mergeCancel", "mergeAdd"].map(function(n) {
                return findChild(dlg, n).Accessible.name }), ["Phone number", "Cancel", "Add to call"])
            const field = findChild(dlg, "mergeNumberField")
            tryVerify(function() { return field.activeFocus })
            verify(!findChild(dlg, "mergeAdd").enabled)
            keyClick(Qt.Key_Return)                 // blank: nothing sent, stays open
            verify(dlg.opened)
            compare(fake.count(call, "mergeParticipant"), 0)

            // Cancel keeps the typed text for the next opening.
            keyClick(Qt.Key_5)
            keyClick(Qt.Key_5)
            mouseClick(findChild(dlg, "mergeCancel"))
            tryVerify(function() { return !dlg.visible })
            dlg.open()
            tryVerify(function() { return dlg.opened && field.activeFocus })
            compare(field.text, "55")

            field.text = "  +91 800 "
            keyClick(Qt.Key_Return)
            compare(fake.allArgs(call, "mergeParticipant"), [["+91 800"]])
            compare(field.text, "")
            tryVerify(function() { return !dlg.visible })
        }

        function test_failure_toast() {
            const p = page()
            const toast = findChild(p, "mergeError"), timer = findChild(p, "mergeErrTimer")
            verify(!toast.visible)
            call.mergeFailed("No calling number selected")
            verify(toast.visible)
            compare(findChild(p, "mergeErrTxt").text, "No calling number selected")
            compare(toast.width, findChild(p, "mergeErrTxt").implicitWidth + 28)
            // A second failure replaces the text and restarts the 4 s.
            timer.stop()
            call.holdFailed("Hold isn’t available on this call")
            compare(toast.message, "Hold isn’t available on this call")
            verify(timer.running)
            compare(timer.interval, 4000)
            timer.triggered()
            verify(!toast.visible)
        }

        // The product of the opacities from an item up to the page.
        function shownOpacity(item, top) {
            let o = 1
            for (let i = item; i && i !== top; i = i.parent)
                o *= i.opacity
            return o
        }

        // Disabled, Mute, Hold and Add call fade their buttons; the captions
        // stay fully readable.
        function test_disabled_controls_fade_the_button_only() {
            const p = page()                              // "connecting": all three disabled
            for (const id of ["muteBtn", "holdBtn", "mergeBtn"]) {
                tryCompare(findChild(p, id + "_button"), "opacity", 0.4)
                compare(shownOpacity(findChild(p, id + "_caption"), p), 1, id)
                fuzzyCompare(shownOpacity(findChild(p, id + "_button"), p), 0.4, 0.001, id)
            }
            compare(shownOpacity(findChild(p, "endBtn_button"), p), 1)
            fake.set(call, "state", "in-progress")
            for (const id of ["muteBtn", "holdBtn", "mergeBtn"])
                tryCompare(findChild(p, id + "_button"), "opacity", 1)
        }

        // Mute's and Hold's ring fade into amber over 200 ms; Add call's
        // ring turns to the brand at once.
        function test_ring_colour_changes_data() {
            return [
                { tag: "mute", id: "muteBtn", prop: "muted", colour: "amber", animated: true },
                { tag: "hold", id: "holdBtn", prop: "othersHeld", colour: "amber", animated: true },
                { tag: "add call", id: "mergeBtn", prop: "merging", colour: "brand", animated: false },
            ]
        }
        function test_ring_colour_changes(d) {
            const p = page()
            fake.set(call, "state", "in-progress")
            const ring = findChild(p, d.id + "_ring")
            const before = ring.border.color
            fake.set(call, d.prop, true)
            if (d.animated) {
                verify(Qt.colorEqual(ring.border.color, before), "the ring jumped to " + ring.border.color)
                tryVerify(function() { return Qt.colorEqual(ring.border.color, Theme[d.colour]) })
            } else {
                verify(Qt.colorEqual(ring.border.color, Theme[d.colour]))
            }
            fake.set(call, d.prop, false)
            if (d.animated)
                verify(Qt.colorEqual(ring.border.color, Theme[d.colour]))
            tryVerify(function() { return Qt.colorEqual(ring.border.color, before) })
        }

        // The plus spins while a participant is being added and comes to
        // rest upright, not tilted where the request ended.
        function test_add_call_icon_rests_upright() {
            const p = page()
            fake.set(call, "state", "in-progress")
            const icon = findChild(p, "mergeBtn_icon")
            compare(icon.rotation, 0)
            fake.set(call, "merging", true)
            tryVerify(function() { return icon.rotation > 30 && icon.rotation < 300 })
            fake.set(call, "merging", false)
            tryVerify(function() { return icon.rotation % 360 === 0 }, 3000, "rotation " + icon.rotation)
        }
    }
}
