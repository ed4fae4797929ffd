import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

// The dialer page against the fakes: restore order, caller-line upkeep,
// number entry, placing a call, recent and missed calls.
Item {
    id: harness
    width: 1280
    height: 800

    // Stand-in for the main window, which the page reaches by its id.
    QtObject {
        id: win
        property string fromNumberLabel: ""
        property string currentView: "dialer"
        function navigate(key, fromDrawer) { win.currentView = key }
    }

    Component {
        id: screenComp
        DialerScreen { width: 1280; height: 800 }
    }

    // A band above a short page, as the header and the banner lie above it.
    Component {
        id: stackedComp
        Column {
            property alias band: band
            property alias page: stackedPage
            Rectangle { id: band; width: 512; height: 100; color: "#20a0c0" }
            DialerScreen { id: stackedPage; width: 512; height: 440 }
        }
    }

    // An open popup holding the keys, as the presence list does.
    Component {
        id: heldPopupComp
        Popup {
            property alias row: heldRow
            modal: true
            focus: true
            contentItem: Item { id: heldRow; implicitWidth: 120; implicitHeight: 40; activeFocusOnTab: true }
        }
    }

    readonly property var twoLines: [{ id: "t1", name: "+91 80000 11111", service: "x", is_spam: false },
                                     { id: "t2", name: "+91 80000 22222", service: "x", is_spam: false }]

    TestCase {
        name: "DialerScreen"
        when: windowShown

        function init() {
            fake.reset()
            DialDraft.forget()
            // The press guard at its own lengths, on a stopped clock that a
            // test moves on (later) where the agent pauses.
            pressGuard.reset()
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "loadingTokens", false)
            fake.set(dialer, "loadingAgents", false)
            win.fromNumberLabel = ""
            win.currentView = "dialer"
        }

        function cleanup() { pressGuard.frozenNow = NaN }
        function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }

        function makeScreen() {
            const s = createTemporaryObject(screenComp, harness)
            verify(s)
            return s
        }
        function field(s) { return findChild(s, "numberField") }
        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }
        function names(list) { return list.map(function(c) { return c.name }) }
        function plays() { return fake.allArgs(dtmf, "play").map(function(a) { return a[0] }) }

        // A page made afresh while an open popup holds the keys (the
        // availability reloads under the presence list) leaves them there:
        // the Return meant for the list places no call.
        function test_recreated_page_leaves_an_open_popup_the_keys() {
            fake.setReturn(store, "lastCalledNumber", "+919876501234")
            fake.set(dialer, "tokens", twoLines)
            const popup = createTemporaryObject(heldPopupComp, harness)
            popup.open()
            popup.row.forceActiveFocus()
            tryVerify(function() { return popup.opened && popup.row.activeFocus })
            const s = makeScreen()
            compare(field(s).text, "+919876501234")
            verify(findChild(s, "callBtn").enabled)
            wait(0)
            verify(popup.row.activeFocus)
            verify(!field(s).activeFocus)
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "dial"), 0)
            // Nor does the page take them back from beneath the ringing
            // overlay while the popup stays open.
            s.enabled = false
            s.enabled = true
            verify(popup.row.activeFocus)
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "dial"), 0)
            popup.close()
        }

        function test_restore_pending_number_wins_and_is_cleared() {
            fake.setReturn(store, "lastCalledNumber", "+15550001")
            fake.set(app, "pendingDialNumber", "+919876543210")
            const s = makeScreen()
            compare(field(s).text, "+919876543210")
            compare(s.number, "+919876543210")
            compare(fake.count(app, "clearPendingDial"), 1)
            compare(fake.count(history, "refresh"), 1)

            // After a call (which forgets the first page's set-up) the next
            // page restores the saved number.
            fake.set(app, "pendingDialNumber", "")
            DialDraft.forget()
            const s2 = makeScreen()
            compare(field(s2).text, "+15550001")
            compare(fake.count(app, "clearPendingDial"), 1)
        }

        function test_restore_mode_and_agent_data() {
            return [
                { tag: "agent mode", mode: "agent", agent: "ag7", expMode: "agent", expAgent: "ag7" },
                { tag: "manual mode keeps no agent", mode: "manual", agent: "ag7", expMode: "manual", expAgent: "" },
                { tag: "unknown mode", mode: "Agent", agent: "ag7", expMode: "manual", expAgent: "" },
            ]
        }
        function test_restore_mode_and_agent(d) {
            fake.setReturn(store, "lastAgentMode", d.mode)
            fake.setReturn(store, "lastAgentId", d.agent)
            const s = makeScreen()
            compare(s.agentMode, d.expMode)
            compare(s.agentId, d.expAgent)
            compare(s.agentName, "All Agents")
            // Restoring writes nothing but what was read.
            compare(fake.allArgs(store, "setLastAgentId").filter(function(a) { return a[0] !== d.agent }), [])
        }

        function test_restored_number_sends_one_search_later() {
            fake.setReturn(store, "lastCalledNumber", "+15550001")
            makeScreen()
            compare(fake.count(dialer, "searchContacts"), 0)
            tryVerify(function() { return fake.count(dialer, "searchContacts") === 1 }, 2000)
            compare(fake.args(dialer, "searchContacts"), ["+15550001"])
        }

        function test_caller_lines_data() {
            return [
                { tag: "saved line present", saved: "t2", lines: harness.twoLines,
                  tokenId: "t2", label: "+91 80000 22222", saves: [] },
                { tag: "saved line gone", saved: "gone", lines: harness.twoLines,
                  tokenId: "t1", label: "+91 80000 11111", saves: ["t1"] },
                { tag: "nothing saved", saved: "", lines: harness.twoLines,
                  tokenId: "t1", label: "+91 80000 11111", saves: ["t1"] },
                { tag: "no lines", saved: "t2", lines: [],
                  tokenId: "t2", label: "", saves: [] },
            ]
        }
        function test_caller_lines(d) {
            fake.setReturn(store, "lastTokenId", d.saved)
            fake.set(dialer, "loadingTokens", true)
            const s = makeScreen()
            compare(s.tokenId, d.saved)
            verify(!findChild(s, "callBtn").enabled)
            // The lines arrive while the page exists.
            fake.update(dialer, { tokens: d.lines, loadingTokens: false })
            compare(s.tokenId, d.tokenId)
            compare(win.fromNumberLabel, d.label)
            compare(fake.allArgs(store, "setLastTokenId").map(function(a) { return a[0] }), d.saves)
            compare(store.lastTokenId(), d.saves.length ? d.saves[0] : d.saved)
        }

        function test_picking_a_line_saves_it_and_shows_it() {
            fake.set(dialer, "tokens", harness.twoLines)
            const s = makeScreen()
            compare(s.tokenId, "t1")
            const combo = findChild(s, "tokenCombo")
            combo.activated(1)
            compare(s.tokenId, "t2")
            compare(store.lastTokenId(), "t2")
            compare(win.fromNumberLabel, "+91 80000 22222")
        }

        function test_visibility_rereads_saved_line() {
            fake.set(dialer, "tokens", harness.twoLines)
            const s = makeScreen()
            compare(s.tokenId, "t1")
            s.visible = false
            fake.setReturn(store, "lastTokenId", "t2")
            s.visible = true
            compare(s.tokenId, "t2")
            compare(win.fromNumberLabel, "+91 80000 22222")
        }

        function test_place_call_data() {
            return [
                { tag: "0 and nine digits", typed: "0987654321", dialled: "+91987654321" },
                { tag: "twelve digits from 91", typed: "919876543210", dialled: "+919876543210" },
                { tag: "plus and country code", typed: "+14155550100", dialled: "+14155550100" },
                { tag: "only star and hash", typed: "*#", dialled: "" },
                { tag: "lone plus", typed: "+", dialled: "" },
            ]
        }
        function test_place_call(d) {
            fake.setReturn(store, "lastTokenId", "t2")
            fake.set(dialer, "tokens", harness.twoLines)
            const s = makeScreen()
            fake.setReturn(store, "lastCalledNumber", "before")
            fake.clearCalls()
            const f = field(s)
            f.forceActiveFocus()
            typeText(d.typed)
            compare(f.text, d.typed)
            const btn = findChild(s, "callBtn")
            verify(btn.enabled)
            mouseClick(btn)
            if (d.dialled === "") {
                compare(fake.count(call, "dial"), 0)
                compare(fake.count(store, "setLastCalledNumber"), 0)
                compare(f.text, d.typed)
            } else {
                compare(fake.allArgs(call, "dial"), [[d.dialled, "t2", "", "All Agents"]])
                compare(f.text, d.dialled)
                compare(store.lastCalledNumber(), d.dialled)
            }
        }

        function test_call_carries_the_picked_agent() {
            fake.set(dialer, "tokens", harness.twoLines)
            fake.set(dialer, "agents", [{ id: "ag1", name: "Sales Desk", purpose: "" }])
            const s = makeScreen()
            mouseClick(findChild(s, "mode_agent"))
            findChild(s, "agentPicker").agentSelected("ag1", "Sales Desk")
            field(s).text = "9876543210"
            s.placeCall()
            compare(fake.args(call, "dial"), ["+919876543210", "t1", "ag1", "Sales Desk"])
        }

        function test_return_key() {
            fake.set(dialer, "tokens", harness.twoLines)
            const s = makeScreen()
            const f = field(s)
            f.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "dial"), 0)
            typeText("98")
            keyClick(Qt.Key_Enter)
            compare(fake.allArgs(call, "dial"), [["+9198", "t1", "", "All Agents"]])
        }

        // The page comes up with the sign-in and the account's caller lines a
        // moment after it. A number typed at once with its Return is not
        // lost: the call is placed once the lines are in, with the number
        // the Return was typed after. A number changed, or the page gone
        // from the screen or beneath the ringing layer, in the meantime
        // places nothing; nor do lines that come back empty.
        function test_return_before_the_caller_lines_data() {
            return [
                { tag: "the lines come in", dials: [["+919811180008", "t1", "", "All Agents"]] },
                { tag: "the number changed", then: "typed", dials: [] },
                { tag: "the page left the screen and came back", then: "history", dials: [] },
                { tag: "the ringing layer came and went", then: "disabled", dials: [] },
                { tag: "no caller line", lines: [], dials: [] },
                { tag: "Return twice", then: "again", dials: [["+919811180008", "t1", "", "All Agents"]] },
            ]
        }
        function test_return_before_the_caller_lines(d) {
            fake.set(dialer, "loadingTokens", true)
            const s = makeScreen()
            const f = field(s)
            verify(f.activeFocus)
            later(120)
            typeText("9811180008")
            later(120)
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "dial"), 0)
            if (d.then === "typed") {
                typeText("1")
            } else if (d.then === "history") {
                win.currentView = "history"
                s.visible = false
                win.currentView = "dialer"
                s.visible = true
            } else if (d.then === "disabled") {
                s.enabled = false
                s.enabled = true
            } else if (d.then === "again") {
                later(120)
                keyClick(Qt.Key_Return)
            }
            fake.update(dialer, { tokens: d.lines || harness.twoLines, loadingTokens: false })
            compare(fake.allArgs(call, "dial"), d.dials)
            // A later load (a renewal) places nothing either.
            fake.update(dialer, { tokens: harness.twoLines, loadingTokens: false })
            compare(fake.allArgs(call, "dial"), d.dials)
        }

        // The page comes back (after Done, after signing in, from the rail)
        // with the last number in the field and the keys there: the number
        // is selected, so a number the agent types at once takes its place,
        // and the one Return after it dials exactly that. A Return with
        // nothing typed is held for a moment (the second Return on Done),
        // then redials the number shown. A key of the pad takes its place too.
        function test_restored_number_when_the_keys_land_data() {
            return [
                { tag: "typed at once, one Return", type: "9800033344", keys: [Qt.Key_Return],
                  dials: [["+919800033344", "t1", "", "All Agents"]], shown: "+919800033344" },
                { tag: "Return at once", type: "", keys: [Qt.Key_Return], dials: [], shown: "+919800011122" },
                { tag: "Return after the moment", type: "", pause: 1000, keys: [Qt.Key_Return],
                  dials: [["+919800011122", "t1", "", "All Agents"]], shown: "+919800011122" },
                { tag: "a key of the pad, then Return", pad: "5", keys: [Qt.Key_Return],
                  dials: [["+915", "t1", "", "All Agents"]], shown: "+915" },
                { tag: "handed over by a request", request: "+919811112222", type: "7", keys: [Qt.Key_Return],
                  dials: [["+917", "t1", "", "All Agents"]], shown: "+917" },
            ]
        }
        function test_restored_number_when_the_keys_land(d) {
            fake.set(dialer, "tokens", harness.twoLines)
            fake.setReturn(store, "lastCalledNumber", "+919800011122")
            const s = makeScreen()
            const f = field(s)
            verify(f.activeFocus)
            if (d.request) {
                later()
                app.dialNumberRequested(d.request)
                compare(f.text, d.request)
            }
            compare(f.selectedText, f.text, "the number is selected")
            if (d.pad) {
                later(400)
                mouseClick(findChild(s, "key_" + d.pad))
            }
            typeText(d.type || "")
            later(d.pause || 0)
            for (const k of d.keys)
                keyClick(k)
            compare(fake.allArgs(call, "dial"), d.dials)
            compare(f.text, d.shown)
        }

        // What the agent typed into the field stays as it is when the keys
        // come back to it: the cursor after it, nothing selected.
        function test_typed_number_not_selected_when_the_keys_come_back() {
            const s = makeScreen()
            const f = field(s)
            typeText("98765")
            f.focus = false
            s.takeFocus()
            verify(f.activeFocus)
            compare(f.selectedText, "")
            compare(f.cursorPosition, 5)
        }

        function test_call_button_enable_data() {
            return [
                { tag: "number and line", text: "123", lines: true, loading: false, enabled: true },
                { tag: "empty number", text: "", lines: true, loading: false, enabled: false },
                { tag: "no caller line", text: "123", lines: false, loading: false, enabled: false },
                { tag: "caller lines loading", text: "123", lines: true, loading: true, enabled: false },
                { tag: "symbols only", text: "*#", lines: true, loading: false, enabled: true },
            ]
        }
        function test_call_button_enable(d) {
            if (d.lines)
                fake.set(dialer, "tokens", harness.twoLines)
            const s = makeScreen()
            field(s).text = d.text
            fake.set(dialer, "loadingTokens", d.loading)
            compare(findChild(s, "callBtn").enabled, d.enabled)
        }

        function test_typing_letters_refused_digits_play_tones() {
            const s = makeScreen()
            const f = field(s)
            f.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            compare(f.text, "")
            typeText("1*#+0")
            compare(f.text, "1*#+0")
            compare(plays(), ["1", "*", "#", "0"])
            keyClick(Qt.Key_Backspace)
            compare(f.text, "1*#+")
            compare(fake.count(dtmf, "play"), 4)
        }

        function test_paste_refused_whole_page_text_kept() {
            const s = makeScreen()
            const f = field(s)
            f.text = "12"
            f.insert(2, "3a")
            compare(f.text, "12")
            // Text the page sets itself is shown unchanged.
            app.dialNumberRequested("+91 98 76")
            compare(f.text, "+91 98 76")
        }

        function test_search_debounce() {
            const s = makeScreen()
            const f = field(s)
            f.forceActiveFocus()
            keyClick("1")
            compare(fake.allArgs(dialer, "searchContacts"), [[""]])
            keyClick("2")
            compare(fake.allArgs(dialer, "searchContacts"), [[""]])
            tryVerify(function() { return fake.count(dialer, "searchContacts") === 2 }, 2000)
            compare(fake.allArgs(dialer, "searchContacts"), [[""], ["12"]])
            // One search per pause, not one per key.
            typeText("345")
            tryVerify(function() { return fake.count(dialer, "searchContacts") === 3 }, 2000)
            compare(fake.args(dialer, "searchContacts"), ["12345"])
        }

        function test_delete_button() {
            const s = makeScreen()
            const f = field(s)
            const del = findChild(s, "backspaceBtn")
            verify(!del.enabled)
            compare(del.opacity, 0.3)
            f.text = "12345"
            verify(del.enabled)
            f.cursorPosition = 2
            mouseClick(del)
            compare(f.text, "1345")
            f.cursorPosition = 0
            s.delChar()
            compare(f.text, "134")
            verify(f.activeFocus)
        }

        // The delete button over a number the page put there, selected as
        // the keys land: it goes whole, as Backspace typed in the field
        // does, and nothing is left selected for the next key of the pad to
        // replace. With nothing selected it deletes the digit before the
        // cursor.
        function test_delete_button_over_a_selection_data() {
            return [
                { tag: "restored number, selected", select: [0, 13], shown: "", then: "3" },
                { tag: "part of a number", select: [3, 7], shown: "+91011122", then: "+913011122" },
                { tag: "nothing selected", select: [], shown: "+91980001112", then: "+91980001112" + "3" },
            ]
        }
        function test_delete_button_over_a_selection(d) {
            fake.setReturn(store, "lastCalledNumber", "+919800011122")
            const s = makeScreen()
            const f = field(s)
            compare(f.selectedText, f.text, "the restored number is selected")
            if (d.select.length)
                f.select(d.select[0], d.select[1])
            else
                f.deselect()
            later()
            mouseClick(findChild(s, "backspaceBtn"))
            compare(f.text, d.shown)
            compare(f.selectedText, "", "nothing left selected")
            mouseClick(findChild(s, "key_3"))
            compare(f.text, d.then)
            verify(f.activeFocus)
        }

        function test_keypad_inserts_at_cursor_and_keeps_focus() {
            const s = makeScreen()
            const f = field(s)
            f.text = "1234"
            f.cursorPosition = 2
            mouseClick(findChild(s, "key_9"))
            compare(f.text, "12934")
            compare(plays(), ["9"])
            verify(f.activeFocus)
            compare(s.selectedContactPhone, "")
        }

        function test_dial_request_while_page_exists() {
            const s = makeScreen()
            const f = field(s)
            findChild(s, "key_5").forceActiveFocus()
            app.dialNumberRequested("+919876543210")
            compare(f.text, "+919876543210")
            verify(f.activeFocus)
            // The page took the request: a page made later does not put it
            // back over what the agent types meanwhile.
            compare(fake.count(app, "clearPendingDial"), 1)
        }

        // The page is made afresh when dialling pauses (a session renewal
        // reloads the availability): what the agent set up comes back, the
        // saved choices only when nothing was set up since the last call.
        function test_recreated_page_keeps_the_set_up_call() {
            fake.setReturn(store, "lastCalledNumber", "+919876501234")
            fake.set(dialer, "tokens", twoLines)
            fake.set(dialer, "agents", [{ id: "ag1", name: "Collections" }, { id: "ag7", name: "Renewal Reminder" }])
            let s = makeScreen()
            compare(field(s).text, "+919876501234")
            field(s).selectAll()
            typeText("9876500999")
            findChild(s, "tokenPicker").tokenSelected("t2")
            mouseClick(findChild(s, "mode_agent"))
            findChild(s, "agentPicker").agentSelected("ag7", "Renewal Reminder")
            s.destroy()
            wait(0)

            s = makeScreen()
            compare(field(s).text, "9876500999")
            compare(s.tokenId, "t2")
            compare(s.agentMode, "agent")
            compare(s.agentId, "ag7")
            compare(s.agentName, "Renewal Reminder")
            tryVerify(function() { return field(s).activeFocus }, 2000, "the new page's field takes the keys")
            compare(win.fromNumberLabel, "+91 80000 22222")
            fake.clearCalls()
            mouseClick(findChild(s, "callBtn"))
            compare(fake.args(call, "dial"), ["+919876500999", "t2", "ag7", "Renewal Reminder"])

            // A call starts: the next page restores the saved choices.
            DialDraft.forget()
            fake.setReturn(store, "lastCalledNumber", "+919876500999")
            const after = makeScreen()
            compare(field(after).text, "+919876500999")
        }

        function test_request_while_no_page_wins_over_the_draft() {
            let s = makeScreen()
            field(s).selectAll()
            typeText("555")
            s.destroy()
            wait(0)
            fake.set(app, "pendingDialNumber", "+919812345678")
            s = makeScreen()
            compare(field(s).text, "+919812345678")
            compare(fake.count(app, "clearPendingDial"), 1)
        }

        function test_restored_agent_is_named_data() {
            return [
                { tag: "listed before the page", early: true, dialled: "Renewal Reminder" },
                { tag: "listed after the page", early: false, dialled: "Renewal Reminder" },
            ]
        }
        function test_restored_agent_is_named(d) {
            const agents = [{ id: "ag7", name: "Renewal Reminder" }]
            fake.setReturn(store, "lastAgentMode", "agent")
            fake.setReturn(store, "lastAgentId", "ag7")
            fake.setReturn(store, "lastCalledNumber", "+919876501234")
            fake.set(dialer, "tokens", twoLines)
            if (d.early)
                fake.set(dialer, "agents", agents)
            const s = makeScreen()
            if (!d.early)
                fake.set(dialer, "agents", agents)
            compare(s.agentName, "Renewal Reminder")
            compare(findChild(s, "agentPicker").shownName, "Renewal Reminder")
            mouseClick(findChild(s, "callBtn"))
            compare(fake.args(call, "dial")[3], d.dialled)
        }

        function test_unlisted_agent_is_not_called_all_agents() {
            fake.setReturn(store, "lastAgentMode", "agent")
            fake.setReturn(store, "lastAgentId", "gone")
            fake.setReturn(store, "lastCalledNumber", "+919876501234")
            fake.set(dialer, "tokens", twoLines)
            const s = makeScreen()
            mouseClick(findChild(s, "callBtn"))
            compare(fake.args(call, "dial"), ["+919876501234", "t1", "gone", ""])
        }

        // The results list is shared with the contacts page: a page that is
        // not shown searches when it shows again, not under that page.
        function test_hidden_page_searches_when_shown() {
            fake.setReturn(store, "lastCalledNumber", "+15550001")
            const s = makeScreen()
            s.visible = false
            const timer = findChild(s, "searchDebounce")
            verify(timer.running)
            tryVerify(function() { return !timer.running }, 2000)
            compare(fake.count(dialer, "searchContacts"), 0)
            s.visible = true
            compare(fake.allArgs(dialer, "searchContacts"), [["+15550001"]])
            s.visible = false
            s.visible = true
            compare(fake.count(dialer, "searchContacts"), 1, "one search per change")
        }

        function test_manual_mode_keeps_saved_agent() {
            fake.setReturn(store, "lastAgentMode", "agent")
            fake.setReturn(store, "lastAgentId", "ag1")
            const s = makeScreen()
            fake.clearCalls()
            mouseClick(findChild(s, "mode_manual"))
            compare(s.agentMode, "manual")
            compare(s.agentId, "")
            compare(s.agentName, "All Agents")
            compare(store.lastAgentMode(), "manual")
            compare(store.lastAgentId(), "ag1")
            verify(!findChild(s, "agentPicker").visible)

            mouseClick(findChild(s, "mode_agent"))
            compare(s.agentMode, "agent")
            compare(s.agentId, "")
            verify(findChild(s, "agentHint").visible)
            compare(store.lastAgentId(), "ag1")
            compare(fake.count(store, "setLastAgentId"), 0)

            // A pick in agent mode is saved.
            findChild(s, "agentPicker").agentSelected("ag2", "Support")
            compare(store.lastAgentId(), "ag2")
            verify(!findChild(s, "agentHint").visible)
        }

        function test_missed_filter_and_badge() {
            const rows = [
                { number: "+911", outbound: false, status: "missed", createdAt: "" },
                { number: "+912", outbound: false, status: "completed", createdAt: "" },
                { number: "+913", outbound: true, status: "no-answer", createdAt: "" },
                { number: "+914", outbound: false, status: "in-progress", createdAt: "" },
                { number: "+915", outbound: false, status: "", createdAt: "" },
                { number: "+916", outbound: false, status: "Completed", createdAt: "" },
                { number: "+917", outbound: false, status: "busy", createdAt: "" },
                { number: "+918", status: "customer-disconnected", createdAt: "" },
            ]
            fake.set(history, "calls", rows)
            const s = makeScreen()
            compare(s.missedCalls.map(function(r) { return r.number }), ["+911", "+915", "+916", "+917", "+918"])
            compare(s.missedCount, 5)
            const badge = findChild(s, "badge_missed")
            verify(badge.visible)
            verify(!findChild(s, "badge_recent").visible)
            const list = findChild(s, "recentList")
            compare(list.count, 8)
            mouseClick(findChild(s, "tab_missed"))
            compare(s.tab, "missed")
            compare(list.count, 5)

            // A refresh that turns a missed row into a completed one.
            const after = rows.slice()
            after[0] = { number: "+911", outbound: false, status: "completed", createdAt: "" }
            fake.set(history, "calls", after)
            compare(s.missedCount, 4)
            compare(list.count, 4)

            fake.set(history, "calls", [])
            verify(!badge.visible)
            compare(list.count, 0)
            verify(findChild(s, "emptyLabel").visible)
            compare(findChild(s, "emptyLabel").text, "No missed calls")
        }

        // The Recent arrow is red for a missed call alone, by the same rule
        // as the Missed tab: an answered call the customer ended is green.
        function test_recent_arrow_follows_the_missed_rule() {
            const rows = [
                { id: "1", number: "+911", outbound: false, status: "customer-disconnected", duration: 16, answered: true },
                { id: "2", number: "+912", outbound: false, status: "hangup", billDuration: 19 },
                { id: "3", number: "+913", outbound: false, status: "customer-disconnected", duration: 0, answered: false },
                { id: "4", number: "+914", outbound: false, status: "completed" },
                { id: "5", number: "+915", outbound: false, status: "missed" },
                { id: "6", number: "+916", outbound: true, status: "no-answer" },
                { id: "7", number: "+917", outbound: false, status: "" },
            ]
            const want = [["arrow-down-left", false], ["arrow-down-left", false], ["arrow-down-left", true],
                          ["arrow-down-left", false], ["arrow-down-left", true], ["arrow-up-right", false],
                          ["arrow-down-left", true]]
            fake.set(history, "calls", rows)
            const s = makeScreen()
            const list = findChild(s, "recentList")
            const missed = s.missedCalls.map(function(r) { return r.id })
            for (let i = 0; i < rows.length; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                tryVerify(function() { return list.itemAtIndex(i) !== null })
                const icon = findChild(list.itemAtIndex(i), "directionIcon")
                compare(icon.name, want[i][0], rows[i].number)
                verify(Qt.colorEqual(icon.color, want[i][1] ? Theme.red : Theme.green), rows[i].number + " " + icon.color)
                compare(missed.indexOf(rows[i].id) !== -1, want[i][1], rows[i].number + " in the Missed tab")
            }
        }

        // A call whose wrap-up has not reached the backend says so in its
        // row, in words and to a screen reader, until the list says it has.
        function test_recent_row_says_when_a_call_is_not_saved_yet() {
            fake.set(history, "calls", [
                { id: "1", number: "+911", outbound: true, status: "completed", unsent: true },
                { id: "2", number: "+912", outbound: true, status: "completed" }])
            const s = makeScreen()
            const list = findChild(s, "recentList")
            tryVerify(function() { return list.itemAtIndex(1) !== null })
            const first = list.itemAtIndex(0), second = list.itemAtIndex(1)
            verify(findChild(first, "unsentText").visible)
            compare(findChild(first, "unsentText").text, "Not saved yet")
            verify(findChild(first, "unsentMark").visible)
            compare(findChild(first, "recentRow").Accessible.description, "+911, not saved to the server yet")
            verify(!findChild(second, "unsentText").visible)
            verify(!findChild(second, "unsentMark").visible)
            compare(findChild(second, "recentRow").Accessible.description, "+912")
            fake.set(history, "calls", [
                { id: "1", number: "+911", outbound: true, status: "completed" },
                { id: "2", number: "+912", outbound: true, status: "completed" }])
            verify(!findChild(list.itemAtIndex(0), "unsentText").visible)
            compare(findChild(list.itemAtIndex(0), "recentRow").Accessible.description, "+911")
            // Given up after a day: it says the wrap-up was not saved, not
            // that it will be.
            fake.set(history, "calls", [
                { id: "1", number: "+911", outbound: true, status: "completed", notSaved: true },
                { id: "2", number: "+912", outbound: true, status: "completed" }])
            const dropped = list.itemAtIndex(0)
            verify(findChild(dropped, "unsentText").visible)
            compare(findChild(dropped, "unsentText").text, "Not saved")
            verify(findChild(dropped, "unsentMark").visible)
            compare(findChild(dropped, "recentRow").Accessible.description, "+911, not saved to the server")
        }

        function test_row_click_fills_and_focuses() {
            fake.set(history, "calls", [{ number: "09876543210", outbound: true, status: "completed", createdAt: "" }])
            const s = makeScreen()
            const list = findChild(s, "recentList")
            tryVerify(function() { return list.itemAtIndex(0) !== null })
            findChild(s, "key_1").forceActiveFocus()
            mouseClick(list.itemAtIndex(0))
            compare(field(s).text, "+919876543210")
            verify(field(s).activeFocus)
            compare(fake.count(call, "dial"), 0)
        }

        // A history refresh (3 s after a call) while the agent clicks a
        // recent call: the row stays under the pointer and the click fills
        // the number of the call clicked.
        function test_row_click_survives_a_refresh() {
            const a = { id: "a", number: "+919800000001", outbound: true, status: "completed", createdAt: "" }
            const b = { id: "b", number: "+919800000002", outbound: false, status: "completed", createdAt: "" }
            const fresh = { id: "n", number: "+919800000009", outbound: true, status: "completed", createdAt: "" }
            fake.set(history, "calls", [a, b])
            const s = makeScreen()
            const list = findChild(s, "recentList")
            tryVerify(function() { return list.itemAtIndex(1) !== null })
            const row = list.itemAtIndex(0)
            const at = row.mapToItem(s, 60, row.height / 2)
            mousePress(s, at.x, at.y)
            fake.set(history, "calls", [fresh, a, b])
            waitForRendering(s)
            list.forceLayout()
            compare(list.itemAtIndex(0), row, "the rows stay still while one is held")
            mouseRelease(s, at.x, at.y)
            compare(field(s).text, "+919800000001")
            tryVerify(function() { list.forceLayout(); return list.count === 3 && list.itemAtIndex(1) === row },
                      2000, "the rows catch up, keeping the row")
        }

        function test_view_all_calls_data() {
            return [
                { tag: "wide page", width: 1280, button: "viewAllBtn" },
                { tag: "narrow page", width: 832, button: "narrowViewAllBtn" },
            ]
        }
        function test_view_all_calls(d) {
            const s = createTemporaryObject(screenComp, harness, { width: d.width })
            waitForRendering(s)
            fake.clearCalls()
            const b = findChild(s, d.button)
            verify(b.visible)
            mouseClick(b)
            compare(win.currentView, "history")
            compare(fake.count(history, "refresh"), 1)
        }

        // The page of the smallest window (680 x 640) with the rail pinned and
        // the update banner shown, in AI-agent mode with the readiness rows:
        // the middle column is taller than the page, which scrolls to bring
        // "View all calls" into sight by the wheel and by the keyboard focus.
        function test_short_page_scrolls_to_view_all_calls() {
            fake.setReturn(store, "lastAgentMode", "agent")
            const rows = []
            for (const l of ["Operating system", "Memory (RAM)", "Processor", "Microphone", "Speakers", "Internet"])
                rows.push({ label: l, value: "ok", status: "pass", detail: "" })
            fake.update(systemInfo, { checks: rows, overall: "pass" })
            const s = createTemporaryObject(screenComp, harness, { width: 512, height: 540 })
            waitForRendering(s)
            const flick = findChild(s, "pageFlick")
            const b = findChild(s, "narrowViewAllBtn")
            verify(b.visible && findChild(s, "agentPicker").visible)
            function inSight(item) {
                const top = item.mapToItem(s, 0, 0).y
                return top >= 0 && top + item.height <= s.height
            }
            verify(flick.overflow, "content " + flick.contentHeight + " in " + flick.height)
            verify(!inSight(b), "the button starts below the page's edge")

            // The wheel, over the middle column.
            const over = findChild(s, "sysPanel")
            for (let i = 0; i < 20 && !inSight(b); ++i) {
                mouseWheel(over, over.width / 2, 10, 0, -120)
                wait(0)
            }
            tryVerify(function() { return inSight(b) }, 3000, "the wheel brings the button into sight")
            mouseClick(b)
            compare(win.currentView, "history")

            // The keyboard focus, from the control before it.
            flick.contentY = 0
            verify(!inSight(b))
            findChild(s, "recheck").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(b.activeFocus)
            verify(findChild(b, "focusRing").visible, "the button shows that it has the keys")
            verify(inSight(b), "Tab brings the button into sight")

            // Tall enough, the page does not scroll and the columns fill it.
            s.height = 800
            verify(!flick.overflow)
            compare(flick.contentY, 0)
            verify(inSight(b))
        }

        // Keys clicked on a scrolled page type into the number field above
        // them without the page moving under the pointer.
        function test_keys_clicked_on_a_scrolled_page() {
            fake.setReturn(store, "lastAgentMode", "agent")
            fake.setReturn(store, "lastCalledNumber", "")
            const s = createTemporaryObject(screenComp, harness, { width: 512, height: 440 })
            waitForRendering(s)
            const flick = findChild(s, "pageFlick")
            verify(flick.overflow)
            flick.contentY = flick.contentHeight - flick.height
            const end = flick.contentY
            for (const k of ["5", "0", "#"]) {
                mouseClick(findChild(s, "key_" + k))
                compare(flick.contentY, end, "after " + k)
            }
            compare(findChild(s, "numberField").text, "50#")
            verify(findChild(s, "numberField").activeFocus)
        }

        // Scrolled, the page draws nothing above its top: its icons stay
        // within the view on the software renderer too.
        function test_scrolled_page_draws_nothing_above_it() {
            fake.setReturn(store, "lastAgentMode", "agent")
            const s = createTemporaryObject(stackedComp, harness)
            const flick = findChild(s.page, "pageFlick")
            waitForRendering(s)
            verify(flick.overflow)
            const before = grabImage(s.band)
            // The middle column's first icon goes up behind the band.
            flick.contentY = flick.contentHeight - flick.height
            waitForRendering(s)
            verify(before.equals(grabImage(s.band)), "the band above the page is unchanged")
        }

        function test_fmtWhen_on_the_page() {
            const s = makeScreen()
            compare(s.fmtWhen(""), "")
            compare(s.fmtWhen(undefined), "")
            compare(s.fmtWhen("yesterday-ish"), "")
            compare(s.fmtWhen("2001-02-03T10:00:00.000Z"), "3 Feb")
        }

        function test_without_optional_services_data() {
            return [ { tag: "no history", name: "history" }, { tag: "no readiness check", name: "systemInfo" },
                     { tag: "no keypad tones", name: "dtmf" } ]
        }
        function test_without_optional_services(d) {
            fake.setReturn(store, "lastTokenId", "t2")
            fake.set(dialer, "tokens", harness.twoLines)
            fake.remove(d.name)
            const s = makeScreen()
            compare(s.tokenId, "t2")
            compare(win.fromNumberLabel, "+91 80000 22222")
            compare(findChild(s, "sysPanel").visible, d.name !== "systemInfo")
            const f = field(s)
            f.forceActiveFocus()
            typeText("98")
            mouseClick(findChild(s, "key_7"))
            mouseClick(findChild(s, "viewAllBtn"))
            compare(f.text, "987")
            s.placeCall()
            compare(fake.args(call, "dial"), ["+91987", "t2", "", "All Agents"])
        }

        function test_agent_trigger_follows_the_page() {
            fake.setReturn(store, "lastAgentMode", "agent")
            fake.setReturn(store, "lastAgentId", "ag1")
            fake.set(dialer, "agents", [{ id: "ag1", name: "Sales Desk", purpose: "" },
                                        { id: "ag2", name: "Support", purpose: "" }])
            const s = makeScreen()
            const shown = findChild(s, "agentTriggerText")
            compare(shown.text, "Sales Desk")
            findChild(s, "agentPicker").pick("ag2", "Support")
            compare(s.agentId, "ag2")
            compare(shown.text, "Support")
            mouseClick(findChild(s, "mode_manual"))
            mouseClick(findChild(s, "mode_agent"))
            compare(s.agentId, "")
            compare(shown.text, "All Agents")
            verify(findChild(s, "agentHint").visible)
        }

        function test_page_widths() {
            const s = createTemporaryObject(screenComp, harness, { width: 900 })
            verify(!findChild(s, "recentColumn").visible)
            // The page of the main window at its first size keeps three columns;
            // 512 and 592 are the pages of the narrowest window (680) and of a
            // 760 px one, each less the 168 px navigation rail.
            // Narrowing after a wide start as well as widening.
            for (const w of [512, 592, 680, 760, 932, 1112, 1400, 1112, 760, 592, 512]) {
                s.width = w
                verify(findChild(s, "recentColumn").visible === (w >= 932), "recent calls at " + w)
                // The history page stays reachable without the left column.
                verify(findChild(s, "narrowViewAllBtn").visible === (w < 932), "a way to the history at " + w)
                // Nothing of the pad leaves the page.
                for (const name of ["callBtn", "keypad", "actionBar", "numberField"]) {
                    const item = findChild(s, name)
                    verify(item.mapToItem(s, item.width, 0).x <= s.width - Theme.pagePadV + 1, name + " at " + w)
                }
            }
        }
    }
}
