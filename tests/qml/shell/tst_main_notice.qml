import QtQuick
import QtTest
import QuorbaDialer

// The main window against the fakes, with what shows above the page: the
// notice of a call that could not be placed, and the update banner taking
// and giving back its room.
MainCase {
    name: "MainNotice"

    // A call that could not be placed: a notice names it and says why,
    // beside whatever page is showing, and changes nothing else (no page, no
    // call). It stays: no time takes it away. Its Dismiss has a name of its
    // own (the update banner's is "Dismiss").
    function test_callNotPlacedIsAnnounced() {
        signedIn(true)
        win.navigate("contacts", false)
        fake.clearCalls()
        call.callNotPlaced("+919800011122", "The service did not answer")
        const toast = el("notPlacedToast")
        tryCompare(toast, "shown", 1)
        verify(toast.visible)
        compare(toast.Accessible.role, Accessible.AlertMessage)
        compare(toast.Accessible.name, "The call to +919800011122 could not be placed")
        compare(toast.Accessible.description,
                "The service did not answer\nNothing was recorded — you can dial again")
        compare(win.currentView, "contacts")
        compare(fake.calls(call).length, 0)
        verify(!el("takenToast").visible)
        wait(500)
        verify(toast.up)
        verify(findChild(toast, "noticeDismissBtn").visible)
        compare(findChild(toast, "noticeDismissBtn").Accessible.name, "Dismiss notice")
    }

    // Up, the notice covers nothing the agent may need: it stands in the
    // rail's empty stretch (not over the header's presence selector or
    // number, the rail's destinations and status, or the page), at the
    // window's first size and its smallest, and the presence selector
    // opens its list and takes a pick while the notice stays.
    function test_failedCallNoticeCoversNothing_data() {
        return [{ tag: "1100 x 720", w: 1100, h: 720 }, { tag: "680 x 640", w: 680, h: 640 }]
    }
    function test_failedCallNoticeCoversNothing(data) {
        fake.update(dialer, { loadingTokens: false,
                              tokens: [{ id: "t1", name: "+91 80 3290 9386", service: "x", is_spam: false }] })
        signedIn(true)
        win.height = data.h
        resize(data.w)
        tryCompare(win, "height", data.h)
        call.callNotPlaced("+919800011122", "Calling number not found for this account; the caller line was "
                                            + "removed by an administrator while this call was being set up")
        const toast = el("notPlacedToast")
        tryCompare(toast, "shown", 1)
        waitForRendering(win.contentItem)
        const rect = (item) => {
            const p = item.mapToItem(win.contentItem, 0, 0)
            return { x: p.x, y: p.y, w: item.width, h: item.height }
        }
        const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h
        const box = rect(toast)
        verify(box.x >= 0 && box.y >= 0 && box.x + box.w <= win.width && box.y + box.h <= win.height, "in the window")
        const rail = el("sidebar")
        verify(box.y >= rail.spareTop - 0.5 && box.y + box.h <= rail.spareBottom + 0.5,
               "in the rail's empty stretch: " + JSON.stringify(box))
        for (const name of ["headerPresence", "fromNumber", "pageArea", "statusStrip", "menuBtn"])
            verify(!overlaps(box, rect(el(name))), "over " + name)
        verify(findChild(toast, "reasonText").truncated, "a long reason cut")
        compare(toast.Accessible.description.indexOf("removed by an administrator") > 0, true)
        // The presence selector works while the notice is up.
        const presence = el("headerPresence")
        const popup = findChild(presence, "presencePopup")
        mouseMove(presence)
        mouseClick(presence)
        tryVerify(() => popup.opened)
        mouseClick(findChild(popup.contentItem, "presenceRow_available"))
        compare(fake.args(availability, "setMode"), ["available"])
        verify(toast.up)
    }

    // The failed call's way back: the call's page while it fails, the
    // dialer page made afresh with the number it restores. The notice that
    // came meanwhile is up on the dialer page, whose number field has the keys.
    function failedCallBackOnTheDialer() {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        const loader = el("dialerLoader")
        tryVerify(() => loader.item !== null)
        fake.set(call, "state", "connecting")
        tryVerify(() => loader.item === null)
        fake.set(call, "state", "error")
        call.callNotPlaced("+919800011122", "The service did not answer")
        fake.setReturn(store, "lastCalledNumber", "+919800011122")
        fake.set(call, "state", "idle")
        tryVerify(() => loader.item !== null && loader.item.restored)
        const field = findChild(loader.item, "numberField")
        compare(field.text, "+919800011122")
        tryVerify(() => field.activeFocus, 3000, "the number field has the keys")
        const toast = el("notPlacedToast")
        tryCompare(toast, "shown", 1)
        verify(toast.up)
        // The agent takes in what came up before pressing on.
        later()
        return loader.item
    }

    // What the agent does next takes the notice away; nothing else does.
    function test_failedCallNoticeStaysUntilTheAgentActs_data() {
        return [
            { tag: "a digit typed" }, { tag: "Delete" }, { tag: "a key of the pad" }, { tag: "Escape" },
            { tag: "Dismiss" }, { tag: "a click on it" }, { tag: "another page" }, { tag: "a call starts" },
            { tag: "signed out" }
        ]
    }
    function test_failedCallNoticeStaysUntilTheAgentActs(data) {
        const page = failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        switch (data.tag) {
        case "a digit typed": keyClick(Qt.Key_5); break
        case "Delete": mouseClick(findChild(page, "backspaceBtn")); break
        case "a key of the pad": mouseClick(findChild(page, "key_1")); break
        case "Escape": keyClick(Qt.Key_Escape); break
        case "Dismiss": mouseClick(findChild(toast, "noticeDismissBtn")); break
        case "a click on it": mouseClick(toast, 20, toast.height / 2); break
        case "another page": win.navigate("history", false); break
        case "a call starts": fake.set(call, "state", "connecting"); break
        case "signed out": fake.set(app, "loggedIn", false); break
        }
        verify(!toast.up, data.tag)
        tryCompare(toast, "shown", 0)
        tryVerify(() => !toast.visible)
    }

    // A double-click on the notice takes it away with the first click; the
    // second, on the spot where the pointer rests, does not reach what lies
    // there: the rail's empty stretch (nothing moves, nothing opens).
    function test_failedCallNoticeDoubleClickOpensNothingBeneath() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const spot = toast.mapToItem(win.contentItem, toast.width / 2, toast.height - 10)
        mouseClick(win.contentItem, spot.x, spot.y)
        verify(!toast.up)
        mouseClick(win.contentItem, spot.x, spot.y)
        tryCompare(toast, "shown", 0)
        compare(win.currentView, "dialer")
        verify(!el("deviceSettings").visible)
        verify(!el("drawer").visible)
    }

    // The notice comes up by itself, maybe under the pointer: a click there
    // at once is held (it does not take the notice away before it is
    // read); aimed there after the moment it shows, a click takes it away.
    function test_failedCallNoticeHoldsAClickAsItComes() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        toast.dismiss()
        tryCompare(toast, "shown", 0)
        const spot = toast.mapToItem(win.contentItem, toast.width / 2, toast.height - 10)
        mouseMove(win.contentItem, spot.x, spot.y)
        later()
        call.callNotPlaced("+919800011122", "The service did not answer")
        tryCompare(toast, "shown", 1)
        mouseClick(win.contentItem, spot.x, spot.y)
        verify(toast.up, "a click as it came took it away")
        later()
        mouseMove(win.contentItem, spot.x + 2, spot.y)
        mouseClick(win.contentItem, spot.x + 2, spot.y)
        verify(!toast.up)
    }

    // Taken away by keys, the notice fades out taking no click: one on its
    // spot is not taken as a press on it (nothing is held after it), and a
    // click aimed at the presence selector then acts.
    SignalSpy { id: pressedAwaySpy; signalName: "pressedAway" }
    function test_failedCallNoticeLeavingTakesNoClick() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        pressedAwaySpy.target = toast
        pressedAwaySpy.clear()
        const spot = toast.mapToItem(win.contentItem, toast.width / 2, toast.height - 10)
        keyClick(Qt.Key_5)
        verify(!toast.up)
        verify(toast.visible, "still fading out")
        mouseMove(win.contentItem, spot.x, spot.y)
        mouseClick(win.contentItem, spot.x, spot.y)
        compare(pressedAwaySpy.count, 0)
        const presence = el("headerPresence")
        const popup = findChild(presence, "presencePopup")
        later()
        mouseMove(presence)
        mouseClick(presence)
        tryVerify(() => popup.visible)
        popup.close()
    }

    // By keys alone: Tab from the number field reaches the notice's
    // Dismiss; Space takes the notice away and the keys go back to the
    // number field, where the next digit lands. Taken away by keys, it
    // leaves nothing held: a click where the pointer rests (on a key of the
    // pad) acts.
    function test_failedCallNoticeByKeys() {
        const page = failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const dismiss = findChild(toast, "noticeDismissBtn")
        const field = findChild(page, "numberField")
        const padKey = findChild(page, "key_1")
        mouseMove(padKey)
        later()
        for (let i = 0; i < 40 && !dismiss.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(dismiss.activeFocus, "Tab reaches Dismiss")
        later()
        keyClick(Qt.Key_Space)
        verify(!toast.up)
        tryVerify(() => field.activeFocus, 3000, "the keys are back in the number field")
        later()
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_4)
        compare(field.text, "+9198000111224")
        mouseClick(padKey)
        compare(field.text, "+91980001112241")
    }

    // Escape is the notice's only while it is up: otherwise it reaches the
    // control that has the keys.
    Component {
        id: escapeTaker
        Item {
            property int escapes: 0
            focus: true
            Keys.onEscapePressed: ++escapes
        }
    }
    function test_failedCallNoticeTakesEscapeOnlyWhileUp() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const taker = createTemporaryObject(escapeTaker, win.contentItem)
        taker.forceActiveFocus()
        verify(taker.activeFocus, "the keys on the stand-in control")
        keyClick(Qt.Key_Escape)
        verify(!toast.up)
        compare(taker.escapes, 0)
        keyClick(Qt.Key_Escape)
        compare(taker.escapes, 1)
    }

    // Escape closes an open popup first; the notice stays for the next one.
    function test_failedCallNoticeLetsAPopupTakeEscape() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const settings = el("deviceSettings")
        settings.open()
        tryVerify(() => settings.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !settings.visible)
        verify(toast.up)
        later()
        keyClick(Qt.Key_Escape)
        verify(!toast.up)
    }

    // The notice stands beside the page: the keypad and the Call button
    // stay where they were as it comes and goes. In the smallest window a
    // long reason wraps inside it, which stays within the window.
    function test_failedCallNoticeMovesNothing() {
        const page = failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const where = (name) => {
            const o = findChild(page, name)
            const p = o.mapToItem(win.contentItem, 0, 0)
            return [p.x, p.y, o.width, o.height].join(",")
        }
        toast.dismiss()
        tryCompare(toast, "shown", 0)
        waitForRendering(win.contentItem)
        const before = [where("callBtn"), where("keypad"), where("numberField")]
        call.callNotPlaced("+919800011122", "The service did not answer")
        tryCompare(toast, "shown", 1)
        waitForRendering(win.contentItem)
        compare([where("callBtn"), where("keypad"), where("numberField")], before)
        verify(!inside(toast, el("pageArea")))

        win.height = 640
        resize(680)
        call.callNotPlaced("+919800011122", "Calling number not found for this account; the caller line was "
                                            + "removed by an administrator while this call was being set up")
        waitForRendering(win.contentItem)
        const p = toast.mapToItem(win.contentItem, 0, 0)
        verify(p.x >= 0 && p.x + toast.width <= win.width, "within the window: " + p.x + " + " + toast.width)
        verify(findChild(toast, "reasonText").lineCount > 1, "the reason wraps")
        verify(p.y >= 0 && p.y + toast.height <= win.height, "within the window's height")
    }

    // The update check answers while the agent is signed in and the banner
    // hidden: the banner shows with the offer, and its title is laid out
    // for its new text, also when the release notes below it are the
    // longer text (then the texts' column keeps its width). Before, the
    // title kept the width it had been given for the text it had while
    // hidden ("A new version is available — v") and stayed cut for the
    // whole session.
    function test_bannerTitleLaidOutForTheOffer_data() {
        return [
            { tag: "no notes", notes: "" },
            { tag: "short notes", notes: "Faster call set-up" },
            { tag: "notes longer than the title", notes: "Faster call set-up and clearer audio on weak networks." },
            { tag: "notes cut at 520 px", notes: "A very long set of release notes ".repeat(6), cut: true },
        ]
    }
    function test_bannerTitleLaidOutForTheOffer(data) {
        signedIn(true)
        const title = el("bannerTitle"), subtitle = el("bannerSubtitle")
        verify(!el("updateBanner").visible)
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                               releaseNotes: data.notes })
        verify(el("updateBanner").visible)
        waitForRendering(win.contentItem)
        compare(title.text, "A new version is available — v1.4.3")
        tryCompare(title, "truncated", false)
        tryCompare(subtitle, "truncated", !!data.cut)
        // At the window's narrowest and back, the title stays whole.
        resize(680)
        tryCompare(title, "truncated", false)
        resize(1100)
        tryCompare(title, "truncated", false)
    }

    // The update banner takes its room at the top of the page area when the
    // update check answers, moving the page down under the pointer: a click
    // already on its way, or one with the pointer still where it was, does
    // not act on what moved there; one aimed at what shows now acts.
    function test_bannerArrivingUnderThePointer_data() {
        return [
            { tag: "at 150 ms", after: 150, typed: "" },
            { tag: "unmoved at 600 ms", after: 600, typed: "" },
            { tag: "unmoved at 1000 ms", after: 1000, typed: "5" },
            { tag: "aimed at 400 ms", after: 400, aimed: true, typed: "5" },
        ]
    }
    function test_bannerArrivingUnderThePointer(data) {
        signedIn(true)
        const page = el("dialerLoader").item
        const field = findChild(page, "numberField")
        const five = findChild(page, "key_5")
        const centre = () => five.mapToItem(win.contentItem, five.width / 2, five.height / 2)
        tryCompare(el("dialerLoader"), "opacity", 1)
        waitForRendering(win.contentItem)
        const before = centre()
        // Where key 5 lies once the banner shows.
        const offer = { state: "available", updateAvailable: true, latestVersion: "1.4.3" }
        fake.update(updater, offer)
        tryVerify(() => centre().y > before.y + 20, 3000, "the banner moves the page down")
        waitForRendering(win.contentItem)
        const spot = centre()
        fake.update(updater, { state: "idle", updateAvailable: false })
        tryVerify(() => Math.abs(centre().y - before.y) < 4, 3000, "the page back in place")

        // The pointer rests there, over what the page shows without the
        // banner, when the check answers.
        mouseMove(win.contentItem, spot.x, spot.y)
        later()
        field.text = ""
        fake.update(updater, offer)
        tryVerify(() => five.contains(five.mapFromItem(win.contentItem, spot.x, spot.y)), 3000,
                  "key 5 came under the pointer")
        later(data.after)
        if (data.aimed)
            mouseMove(win.contentItem, spot.x + 20, spot.y - 20)
        mouseClick(win.contentItem, spot.x, spot.y)
        compare(field.text, data.typed)
    }

    // The update banner does not move the page under a pointer moving over
    // it: a banner the check brings while the agent glides toward a key of
    // the pad waits, and the click on the key types it; the banner takes its
    // room once the pointer has left for the header (or rests). A banner
    // that goes while the pointer moves over the page leaves its room empty
    // meanwhile, and the page stays where it was.
    function test_bannerWaitsForTheMovingPointer_data() {
        return [
            { tag: "comes", comes: true },
            { tag: "goes", comes: false },
        ]
    }
    function test_bannerWaitsForTheMovingPointer(data) {
        const offer = { state: "available", updateAvailable: true, latestVersion: "1.4.3" }
        const gone = { state: "idle", updateAvailable: false }
        if (!data.comes)
            fake.update(updater, offer)
        signedIn(true)
        const slot = el("bannerSlot")
        // The rule, not its length, is under test: the pointer keeps moving.
        slot.restMs = 60000
        const page = el("dialerLoader").item
        const field = findChild(page, "numberField")
        const five = findChild(page, "key_5")
        const centre = () => five.mapToItem(win.contentItem, five.width / 2, five.height / 2)
        tryCompare(el("dialerLoader"), "opacity", 1)
        compare(el("updateBanner").visible, !data.comes)
        waitForRendering(win.contentItem)
        const target = centre()
        const areaTop = el("pageArea").mapToItem(null, 0, 0).y
        field.text = ""
        const from = field.mapToItem(win.contentItem, field.width - 10, field.height / 2)
        for (let i = 0; i <= 10; ++i) {
            if (i === 5)
                fake.update(updater, data.comes ? offer : gone)
            mouseMove(win.contentItem, from.x + (target.x - from.x) * i / 10, from.y + (target.y - from.y) * i / 10)
            later(50)
            compare(centre(), target, "the key stays where the agent aims")
        }
        compare(el("updateBanner").visible, false)
        later(520)
        mouseClick(win.contentItem, target.x, target.y)
        compare(field.text, "5")
        waitForRendering(win.contentItem)
        verify(Math.abs(centre().y - target.y) < 2, "the key where it was: " + centre().y + " for " + target.y)
        // Over the header nothing on the page is being aimed at.
        const header = el("pageTitle")
        mouseMove(header, header.width / 2, header.height / 2)
        tryCompare(el("updateBanner"), "visible", data.comes)
        const pageTop = () => el("pageArea").mapToItem(null, 0, 0).y
        tryCompare(el("bannerSlot"), "room", data.comes ? 46 : 0)
        tryVerify(() => Math.abs(pageTop() - areaTop - (data.comes ? 46 : -46)) < 0.5, 3000,
                  "the page made room: " + pageTop() + " from " + areaTop)
    }
}
