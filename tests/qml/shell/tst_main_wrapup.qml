import QtQuick
import QtTest
import QuorbaDialer

// The main window against the fakes, in a call's wrap-up and with the
// sign-out question: what a pick brings is in sight or pointed to, the
// question keeps its size and says what happens to the call, Sign out is in
// sight on the profile page.
MainCase {
    name: "MainWrapup"

    // At the window's first size, with the update banner above the page or
    // without it, what a pick in the wrap-up brings is in sight without
    // scrolling: the chosen disposition's sub-dispositions and the note lie
    // inside the visible part of the data's scrolling body (and of the
    // window), and nothing that was shown moved with the pick. Catalogues:
    // the stand-in backend's (eight, two with sub-dispositions) and ten
    // with five each; the call has a prospect and a data field, as the
    // stand-in's calls do. Before, the chips, the sub-dispositions and the
    // note stood one under the other: under the banner only the top edge
    // of "SUB DISPOSITION" was in sight after a pick.
    readonly property var eightDispositions: [
        { key: "interested", label: "Interested", color: "#22c55e", icon: "check", isDefault: false,
          children: [{ key: "hot", label: "Hot lead" }, { key: "warm", label: "Warm lead" }] },
        { key: "callback", label: "Callback later", color: "#f59e0b", icon: "clock", isDefault: false,
          children: [{ key: "tomorrow", label: "Tomorrow" }, { key: "next_week", label: "Next week" }] },
        { key: "not_interested", label: "Not interested", color: "#ef4444", icon: "x", isDefault: false },
        { key: "follow_up", label: "Needs follow-up", color: "#a78bfa", icon: "arrow-up-right", isDefault: true },
        { key: "no_answer", label: "No answer", color: "#94a3b8", icon: "phone-off", isDefault: false },
        { key: "wrong_number", label: "Wrong number", color: "#94a3b8", icon: "phone-off", isDefault: false },
        { key: "transferred", label: "Transferred", color: "#60a5fa", icon: "shuffle", isDefault: false },
        { key: "do_not_call", label: "Do not call", color: "#ef4444", icon: "phone-off", isDefault: false }]
    function tenByFive() {
        const labels = ["Interested", "Call back", "Not interested", "Needs follow-up", "No answer",
                        "Wrong number", "Voicemail", "Transferred", "Do not call", "Busy"]
        return labels.map((label, i) => {
            const key = label.toLowerCase().replace(/[ -]/g, "_")
            return { key: key, label: label, color: ["#22c55e", "#f59e0b", "#ef4444", "#a78bfa", "#94a3b8"][i % 5],
                     icon: "", isDefault: key === "needs_follow_up",
                     children: [1, 2, 3, 4, 5].map(j => ({ key: key + "_" + j, label: label + " " + j })) }
        })
    }
    function test_wrapupPickInSightAtTheFirstSize_data() {
        const rows = []
        for (const banner of ["offer", "failure", "none"]) {
            rows.push({ tag: "eight, Interested, banner " + banner, banner: banner, ten: false, pick: "interested" })
            rows.push({ tag: "eight, Callback later, banner " + banner, banner: banner, ten: false, pick: "callback" })
            rows.push({ tag: "ten by five, Interested, banner " + banner, banner: banner, ten: true, pick: "interested" })
            rows.push({ tag: "ten by five, Busy, banner " + banner, banner: banner, ten: true, pick: "busy" })
        }
        return rows
    }
    function test_wrapupPickInSightAtTheFirstSize(data) {
        signedIn(true)
        compare(win.height, 720)
        fake.set(dialer, "dispositions", data.ten ? tenByFive() : eightDispositions)
        if (data.banner === "offer")
            fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        else if (data.banner === "failure")
            fake.update(updater, { state: "error", errorMessage: "Could not reach the update server" })
        fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "Sales Desk",
                            hasProspect: true, prospectId: "p-77", prospectName: "Asha Verma",
                            prospectPhone: "+919876543210", prospectData: [{ key: "city", value: "Pune" }],
                            dataFields: [{ key: "name", type: "string", description: "", value: "", custom: false }] })
        const loader = el("inCallLoader")
        tryVerify(() => loader.item !== null)
        fake.update(call, { state: "completed", endReason: "Customer disconnected", durationSec: 65 })
        waitForRendering(win.contentItem)
        compare(el("updateBanner").visible, data.banner !== "none")
        later()

        const page = loader.item
        const flick = findChild(page, "bodyFlick")
        const chip = findChild(page, "chip_" + data.pick)
        const note = findChild(page, "noteField")
        verify(chip && note)
        const chips = (data.ten ? tenByFive() : eightDispositions).map(o => findChild(page, "chip_" + o.key))
        const at = (item) => { const p = item.mapToItem(null, 0, 0); return p.x + "," + p.y + "," + item.width + "," + item.height }
        const before = chips.concat([note]).map(at)
        // In the body's visible part and in the window, whole.
        const inSight = (item, what) => {
            const top = item.mapToItem(flick, 0, 0).y
            verify(top >= 0 && top + item.height <= flick.height,
                   what + " at " + top + ".." + (top + item.height) + " in a body of " + flick.height)
            const inWindow = item.mapToItem(null, 0, 0)
            verify(inWindow.y >= 0 && inWindow.y + item.height <= win.height && inWindow.x + item.width <= win.width,
                   what + " in the window")
        }
        inSight(note, "the note before the pick")

        mouseClick(chip)
        compare(fake.args(call, "setDisposition"), [data.pick])
        fake.set(call, "disposition", data.pick)     // the engine takes the pick
        waitForRendering(win.contentItem)
        compare(flick.contentY, 0, "nothing scrolled")
        compare(chips.concat([note]).map(at), before, "nothing moved with the pick")
        const subs = findChild(page, "subSection")
        verify(subs.visible)
        const wanted = (data.ten ? tenByFive() : eightDispositions).find(o => o.key === data.pick).children
        verify(wanted.length > 0)
        for (const sub of wanted) {
            const c = findChild(page, "sub_" + sub.key)
            verify(c && c.visible, sub.key)
            inSight(c, "sub-disposition " + sub.label)
        }
        inSight(note, "the note")
        // Ten rows of two under the banner: the last row's lower edge may
        // lie under the body's edge; its label is in sight.
        inSight(findChild(chip, "chipLabel"), "the chosen chip's label")
    }

    // At the window's first size, at its smallest (680 x 640) and at a
    // larger one, with the update banner above the page: a pick of the
    // first disposition, and of the last once the agent has scrolled down
    // past it and back, has the chosen disposition's sub-dispositions and the note in
    // the visible part of the wrap-up's body, or a cue above the body, in
    // the window, that points to them and, clicked, scrolls them into
    // sight. The pick moves nothing. Side by side (the first size and
    // wider) they keep beside the chips in sight; at the smallest size
    // they stand under the chips, below the body's edge, and the cue says
    // so. Before, at the first size, the last of ten chips had them above
    // the body's top, and at the smallest nothing said they were below.
    //
    // The last chip is reached by scrolling down until it shows whole
    // ("down"), then a wheel's turn further while it still shows
    // ("further"), or down to the body's end and back up until it shows
    // ("back", the chip then near the body's top: side by side, the
    // sub-dispositions and the note keep beside the chips only as far down
    // as the chips reach, and may then lie above, with the cue).
    function test_wrapupPickInSightOrPointedTo_data() {
        const rows = []
        for (const size of [[1100, 720], [680, 640], [1400, 875]]) {
            const beside = size[0] !== 680
            for (const ten of [false, true]) {
                for (const scroll of ["none", "down", "further", "back"]) {
                    rows.push({ tag: size.join(" x ") + (ten ? ", ten by five, " : ", eight, ")
                                     + (scroll === "none" ? "first" : "last, " + scroll),
                                w: size[0], h: size[1], ten: ten, scroll: scroll,
                                cue: scroll === "back" ? "either" : beside ? "no" : "yes" })
                }
            }
        }
        return rows
    }
    function test_wrapupPickInSightOrPointedTo(data) {
        signedIn(true)
        win.width = data.w
        win.height = data.h
        tryCompare(win, "width", data.w)
        tryCompare(win, "height", data.h)
        const catalogue = data.ten ? tenByFive() : eightDispositions
        fake.set(dialer, "dispositions", catalogue)
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "Sales Desk",
                            hasProspect: true, prospectId: "p-77", prospectName: "Asha Verma",
                            prospectPhone: "+919876543210", prospectData: [{ key: "city", value: "Pune" }],
                            dataFields: [{ key: "name", type: "string", description: "", value: "", custom: false }] })
        const loader = el("inCallLoader")
        tryVerify(() => loader.item !== null)
        fake.update(call, { state: "completed", endReason: "Customer disconnected", durationSec: 65 })
        waitForRendering(win.contentItem)
        verify(el("updateBanner").visible)
        later()

        const page = loader.item
        const flick = findChild(page, "bodyFlick")
        const cue = findChild(page, "pickedCue")
        const entry = catalogue[data.scroll === "none" ? 0 : catalogue.length - 1]
        const chip = findChild(page, "chip_" + entry.key)
        const top = (item) => item.mapToItem(flick, 0, 0).y
        const inSight = (item) => top(item) >= -0.5 && top(item) + item.height <= flick.height + 0.5
        // The disposition's header keeps to the body's top as the chips
        // scroll under it: a chip shows whole below it.
        const band = findChild(page, "headerBand")
        const chipShows = (item) => inSight(item) && (!band.stuck || top(item) >= top(band) + band.height - 0.5)
        const inWindow = (item) => {
            const p = item.mapToItem(null, 0, 0)
            return p.x >= 0 && p.y >= 0 && p.x + item.width <= win.width && p.y + item.height <= win.height
        }
        const headerRoom = band.height + (band.stuck ? 0 : 6)
        if ((data.scroll === "down" || data.scroll === "further") && !inSight(chip))
            flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y + chip.height + 4 - flick.height
        if (data.scroll === "further")
            flick.contentY = Math.min(flick.contentY + 60, chip.mapToItem(flick.contentItem, 0, 0).y - 4 - headerRoom)
        if (data.scroll === "back") {
            flick.contentY = flick.contentHeight - flick.height
            waitForRendering(win.contentItem)
            if (!chipShows(chip))
                flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y - 4 - headerRoom
        }
        waitForRendering(win.contentItem)
        verify(chipShows(chip) && inWindow(chip), "the chip to pick in sight")
        const scrolled = flick.contentY
        const chipAt = chip.mapToItem(null, 0, 0)

        mouseClick(chip)
        compare(fake.args(call, "setDisposition"), [entry.key])
        fake.set(call, "disposition", entry.key)     // the engine takes the pick
        waitForRendering(win.contentItem)
        compare(flick.contentY, scrolled, "nothing scrolled")
        compare(chip.mapToItem(null, 0, 0), chipAt, "the chip stays")
        const items = (entry.children || []).map(c => findChild(page, "sub_" + c.key))
                      .concat([findChild(page, "noteField")])
        const outOfSight = items.filter(item => !(item.visible && inSight(item) && inWindow(item)))
                                .map(item => item.objectName)
        if (data.cue !== "either")
            compare(cue.visible, data.cue === "yes", "a cue" + (cue.visible ? ": " + cue.Accessible.name : "")
                    + "; out of sight: " + outOfSight)
        if (!cue.visible) {
            compare(outOfSight, [])
            return
        }
        verify(outOfSight.length > 0)
        verify(inWindow(cue), "the cue in the window")
        compare(findChild(cue, "pickedCueText").truncated, false)
        verify(cue.mapToItem(null, 0, cue.height).y <= flick.mapToItem(null, 0, 0).y, "the cue above the body")
        later(400)
        mouseClick(cue)
        waitForRendering(win.contentItem)
        for (const item of items)
            verify(item.visible && inSight(item) && inWindow(item), item.objectName + " in sight after the cue")
        verify(!cue.visible)
    }

    // The question keeps its size, and its buttons their place, while it
    // is open, whatever the call under it does: a wrap-up that ends (its
    // countdown ran out), a call that ends and then its wrap-up, a call
    // whose set-up fails. Only the wording follows the call. Before, the
    // line about the call went as the call went idle, the question shrank
    // and Cancel and Sign out moved up under the pointer.
    function test_signOutQuestionKeepsItsSizeAsTheCallGoes_data() {
        return [
            { tag: "wrap-up ends", from: "completed", steps: ["idle"] },
            { tag: "call ends, then its wrap-up", from: "in-progress", steps: ["completed", "idle"] },
            { tag: "set-up fails", from: "connecting", steps: ["error", "idle"] },
            // A number that takes fewer lines than the one shown at the
            // opening (a caller named later).
            { tag: "shorter number", from: "connecting", number: "+91 98765 43210 ext. 4455 via the front desk",
              steps: ["number", "completed", "idle"] },
        ]
    }
    function test_signOutQuestionKeepsItsSizeAsTheCallGoes(data) {
        signedIn(true)
        fake.update(call, { number: data.number || "+919876543210", state: data.from,
                            endReason: data.from === "completed" ? "Completed" : "" })
        const inCall = el("inCallLoader")
        tryVerify(() => inCall.item !== null)
        win.currentView = "profile"
        tryCompare(el("profileLoader"), "opacity", 1)
        const dlg = el("logoutConfirm")
        dlg.open()
        tryVerify(() => dlg.opened)
        waitForRendering(win.contentItem)
        const lines = ["signOutEndsCall", "signOutSavesWrapup", "signOutCallEnded"].map(n => findChild(dlg.contentItem, n))
        const cancel = findChild(dlg.contentItem, "cancelSignOut")
        const confirm = findChild(dlg.contentItem, "confirmSignOut")
        const shown = () => lines.filter(l => l.visible).map(l => l.objectName)
        compare(shown(), [data.from === "completed" ? "signOutSavesWrapup" : "signOutEndsCall"])
        const height = dlg.height
        const cancelAt = cancel.mapToItem(null, 0, 0), confirmAt = confirm.mapToItem(null, 0, 0)

        for (const step of data.steps) {
            const state = step === "number" ? call.state : step
            if (step === "number")
                fake.set(call, "number", "+919876543210")
            else if (state === "completed")
                fake.update(call, { state: state, endReason: "Customer disconnected" })
            else
                fake.set(call, "state", state)
            waitForRendering(win.contentItem)
            verify(dlg.visible, "still open in " + state)
            compare(dlg.height, height, "the question's height in " + state)
            for (const [b, at] of [[cancel, cancelAt], [confirm, confirmAt]]) {
                const now = b.mapToItem(null, 0, 0)
                compare(now.x, at.x, b.objectName + " in " + state)
                compare(now.y, at.y, b.objectName + " in " + state)
            }
            compare(shown(), [state === "completed" ? "signOutSavesWrapup"
                              : state === "idle" || state === "error" ? "signOutCallEnded" : "signOutEndsCall"], state)
        }
        compare(findChild(dlg.contentItem, "signOutCallEnded").text, "The call with +919876543210 has ended.")

        // Closed and opened again with no call: no line about one.
        later()
        mouseClick(cancel)
        tryVerify(() => !dlg.visible)
        dlg.open()
        tryVerify(() => dlg.opened)
        compare(findChild(dlg.contentItem, "signOutCallSlot").visible, false)
        dlg.close()
        tryVerify(() => !dlg.visible)
    }

    // A session that ends (an expiry) while the agent types the wrap-up's
    // note: the note is handed over before the call is finished.
    function test_sessionEndHandsOverTheTypedNote() {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        fake.set(call, "state", "in-progress")
        const inCall = el("inCallLoader")
        tryVerify(() => inCall.item !== null)
        // The call's page has come up (the keys on its heading) before the
        // call ends into its wrap-up and the agent turns to the note.
        const heading = findChild(inCall.item, "callHeading")
        tryVerify(() => heading.activeFocus)
        fake.set(call, "state", "completed")
        const note = findChild(inCall.item, "noteField")
        verify(note)
        note.forceActiveFocus()
        tryVerify(() => note.activeFocus)
        keyClick(Qt.Key_D)
        keyClick(Qt.Key_E)
        keyClick(Qt.Key_M)
        keyClick(Qt.Key_O)
        compare(note.text, "demo")
        verify(note.activeFocus)
        compare(fake.count(call, "setDispositionNote"), 0)
        app.signingOut()
        verify(!note.activeFocus)
        compare(fake.args(call, "setDispositionNote"), ["demo"])
    }

    // Sign out on the profile page is in sight without scrolling, also in
    // a window of the default size with the update banner above the page
    // (there it stands at the foot of the page area, the cards scrolling
    // above it); in a window tall enough for the whole page it ends the
    // column, 20 px below the update card. Either way a click asks first.
    function test_signOutInSightOnProfile_data() {
        return [
            { tag: "1100 x 720, banner", height: 720, banner: true, foot: true },
            { tag: "1100 x 720, waiting install", height: 720, banner: true, waiting: true, foot: true },
            { tag: "1100 x 720", height: 720, banner: false, foot: false },
            { tag: "1100 x 1000, banner", height: 1000, banner: true, foot: false }
        ]
    }
    function test_signOutInSightOnProfile(data) {
        signedIn(true)
        fake.update(app, { userName: "Asha Verma", userHandle: "asha.verma", userRole: "agent",
                           userEmail: "asha@example.com", phone: "+919876543210", userId: "u-42" })
        if (data.banner)
            fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                   releaseNotes: "Faster call set-up and clearer audio on weak networks." })
        if (data.waiting)
            fake.update(updater, { state: "downloading", downloadPercent: 40, installWaiting: true })
        win.height = data.height
        tryCompare(win, "height", data.height)
        waitForRendering(win.contentItem)
        later()                             // the agent has seen the banner come
        win.navigate("profile", false)
        const loader = el("profileLoader")
        tryCompare(loader, "opacity", 1)
        compare(el("updateBanner").visible, data.banner)
        waitForRendering(win.contentItem)

        const page = loader.item
        const btn = findChild(page, "signOutBtn")
        const flick = findChild(page, "flick")
        // An offered update's Download button is in sight, above Sign out:
        // the page opens scrolled to it where it would lie behind the foot.
        const offered = data.banner && !data.waiting
        compare(flick.contentY > 0, offered && data.foot)
        if (offered) {
            const dl = findChild(page, "dlBtn")
            verify(dl.visible)
            const dlTop = dl.mapToItem(flick, 0, 0).y
            verify(dlTop >= 0 && dlTop + dl.height <= flick.height, "Download update at " + dlTop + " in " + flick.height)
            verify(dl.mapToItem(loader, 0, dl.height).y <= btn.mapToItem(loader, 0, 0).y, "above Sign out")
        }
        // Whole inside the page area and the window.
        const top = btn.mapToItem(loader, 0, 0).y
        verify(top >= 0 && top + btn.height <= loader.height, "Sign out at " + top + " in " + loader.height)
        const inWindow = btn.mapToItem(null, 0, btn.height).y
        verify(inWindow <= win.height, "below the window: " + inWindow)
        compare(page.signOutPinned, data.foot)
        compare(btn.height, 48)
        const card = findChild(page, "updateCard")
        compare(btn.width, card.width)
        compare(btn.mapToItem(null, 0, 0).x, card.mapToItem(null, 0, 0).x)
        if (data.foot) {
            // Beneath the scrolling cards, not over them.
            verify(flick.mapToItem(loader, 0, flick.height).y <= top, "the cards end above it")
            verify(flick.contentHeight > flick.height, "the cards scroll")
        } else {
            compare(top - card.mapToItem(loader, 0, card.height).y, 20)
        }

        mouseClick(btn)
        const dlg = el("logoutConfirm")
        tryVerify(() => dlg.opened)
        dlg.close()
        tryVerify(() => !dlg.visible)
    }

    // The question names the call that signing out ends: one being set up
    // or in progress; not one in its wrap-up, failed, or none. A wrap-up
    // open is named as the one that will be saved.
    function test_signOutNamesTheLiveCall_data() {
        return [
            { tag: "idle", state: "idle", named: false },
            { tag: "connecting", state: "connecting", named: true },
            { tag: "ringing", state: "ringing", named: true },
            { tag: "in progress", state: "in-progress", named: true },
            { tag: "wrap-up", state: "completed", named: false, wrapup: true },
            { tag: "error", state: "error", named: false },
        ]
    }
    function test_signOutNamesTheLiveCall(data) {
        signedIn(true)
        fake.update(call, { state: data.state, number: "+919812345678" })
        const dlg = el("logoutConfirm")
        dlg.open()
        tryVerify(() => dlg.opened)
        const line = findChild(dlg.contentItem, "signOutEndsCall")
        verify(line)
        compare(line.visible, data.named)
        compare(line.text, "The call with +919812345678 will end.")
        const saved = findChild(dlg.contentItem, "signOutSavesWrapup")
        verify(saved)
        compare(saved.visible, data.wrapup === true)
        compare(saved.text, "The wrap-up of the call with +919812345678 will be saved.")
        dlg.close()
        tryVerify(() => !dlg.visible)
    }
}
