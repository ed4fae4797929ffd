import QtQuick
import QtTest
import QuorbaDialer

// The main window against the fakes: the sign-in gate, compact width and the
// drawer, which page loaders run under the dialling condition, the overlay,
// history refreshes after calls, calls taken elsewhere, the header, the
// offline card.
TestCase {
    id: testCase
    name: "Main"
    when: windowShown

    Component { id: mainComp; Main {} }

    property var win: null

    function init() {
        fake.reset()
        DialDraft.forget()
        Theme.dark = false
        // The press guard at its own lengths, on a stopped clock that the
        // test moves on: later() is the agent's pause.
        pressGuard.reset()
        pressGuard.frozenNow = 1e9
    }
    function cleanup() {
        win = null
        Theme.dark = false
        pressGuard.frozenNow = NaN
    }
    function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }

    function makeMain() {
        win = createTemporaryObject(mainComp, testCase)
        verify(win)
        tryCompare(win, "width", 1100)
        return win
    }
    // The window's size, applied by the platform, and its layouts settled.
    function resize(w) {
        win.width = w
        tryCompare(win, "width", w)
        waitForRendering(win.contentItem)
    }
    function el(name) {
        const o = findChild(win, name)
        verify(o, "no " + name)
        return o
    }
    function inside(item, ancestor) {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }
    // Signed in with availability applied.
    function signedIn(canDial) {
        makeMain()
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: canDial, isAvailable: canDial, isAdmin: canDial })
        waitForRendering(win.contentItem)
        // The agent takes in the window that came up before pressing on.
        later()
    }

    // On the software path (these tests draw with it) the window's background
    // is drawn from pictures in strips lower than 96 pixels, since Qt's raster
    // engine slices a fill of 96 rows or more across its thread pool: they
    // tile the window at every height and are painted again for the theme.
    function test_backgroundStrips_data() {
        return [{ tag: "720", height: 720 }, { tag: "641", height: 641 }, { tag: "1000", height: 1000 }]
    }
    function test_backgroundStrips(data) {
        makeMain()
        win.height = data.height
        const bg = el("ambientBg")
        tryCompare(bg, "height", data.height)
        tryVerify(() => bg.pictured)
        let strips = []
        for (let i = 0; i < bg.children.length; ++i) {
            if (bg.children[i] instanceof Canvas)
                strips.push(bg.children[i])
        }
        strips.sort((a, b) => a.y - b.y)
        verify(strips.length > 1)
        let bottom = 0
        for (const s of strips) {
            compare(s.y, bottom, "strips meet")
            compare(s.x, 0)
            compare(s.width, win.width)
            verify(s.height * Screen.devicePixelRatio < 96, "a strip " + s.height + " px high")
            bottom = s.y + s.height
        }
        compare(bottom, bg.height)

        // Only the background on screen: its top right corner, where the
        // glow is, follows the theme.
        el("signInGate").visible = false
        el("shell").visible = false
        waitForRendering(win.contentItem)
        const corner = () => grabImage(win.contentItem).pixel(win.width - 4, 4)
        const light = corner()
        verify(light.r > 0.9, "light corner " + light)
        Theme.dark = true
        waitForRendering(win.contentItem)
        verify(corner().r < 0.2, "dark corner " + corner())
        Theme.dark = false
        waitForRendering(win.contentItem)
        verify(Qt.colorEqual(corner(), light), "light again " + corner())
    }

    // A height change keeps the strips: the same number stays as it is, and
    // a change of their number adds or removes strips at the bottom only.
    // Each is painted again for the new size: the background is the same as
    // that of a window made at that height.
    function test_backgroundStripsStayAsTheHeightChanges() {
        makeMain()
        const bg = el("ambientBg")
        tryVerify(() => bg.pictured)
        const strips = function () {
            let out = []
            for (let i = 0; i < bg.children.length; ++i) {
                if (bg.children[i] instanceof Canvas)
                    out.push(bg.children[i])
            }
            return out.sort((a, b) => a.y - b.y)
        }
        // Only the background on screen.
        el("signInGate").visible = false
        el("shell").visible = false
        let before = strips()
        compare(before.length, 8)
        for (const h of [715, 800, 641, 700]) {
            win.height = h
            tryCompare(bg, "height", h)
            const now = strips()
            compare(now.length, Math.ceil(h / bg.stripHeight))
            const kept = Math.min(before.length, now.length)
            for (let i = 0; i < kept; ++i)
                verify(now[i] === before[i], h + ": strip " + i + " stays")
            before = now
        }
        waitForRendering(win.contentItem)
        const shown = grabImage(win.contentItem)

        const fresh = createTemporaryObject(mainComp, testCase, { height: 700 })
        tryCompare(fresh, "height", 700)
        findChild(fresh, "signInGate").visible = false
        findChild(fresh, "shell").visible = false
        waitForRendering(fresh.contentItem)
        verify(grabImage(fresh.contentItem).equals(shown), "painted again for the new size")
    }

    function test_signInGateAndShell() {
        makeMain()
        verify(el("signInGate").active)
        verify(!el("shell").visible)
        fake.set(app, "loggedIn", true)
        verify(!el("signInGate").active)
        verify(el("shell").visible)
    }

    function test_savedThemeAppliesAtStart() {
        fake.setReturn(store, "darkMode", true)
        makeMain()
        verify(Theme.dark)
    }

    function test_compactBelow900AndTheDrawer() {
        signedIn(true)
        resize(1000)
        win.sidebarPinned = true
        verify(!win.compact)
        const drawer = el("drawer")
        verify(!drawer.visible)
        resize(900)
        verify(!win.compact)
        resize(899)
        verify(win.compact)
        tryVerify(() => drawer.opened)
        verify(el("overlaySidebar").visible)
        verify(drawer.modal)
        resize(1000)
        tryVerify(() => !drawer.visible)
        verify(win.sidebarPinned)
    }

    // The narrowest window still shows the whole caller number in the
    // header (the caption gives way).
    function test_compactHeaderKeepsTheNumber() {
        signedIn(true)
        win.fromNumberLabel = "+91 80 3290 9386"
        resize(760)
        verify(win.compact)
        tryVerify(() => el("fromNumberText").width > 0 && !el("fromNumberText").truncated)
        resize(1000)
        tryVerify(() => !el("fromNumberText").truncated)
    }

    // Just above the compact width the header is tightest: the caption
    // gives way before the number is cut, never the other way round.
    function test_headerNumberWholeAboveCompact_data() {
        return [900, 905, 910, 915, 920, 930, 960, 1000, 1100].map(function(w) { return { tag: String(w), w: w } })
    }
    function test_headerNumberWholeAboveCompact(d) {
        // The dialer page names the caller line in the header.
        fake.update(dialer, { loadingTokens: false,
                              tokens: [{ id: "t1", name: "+91 80 3290 9386", service: "x", is_spam: false }] })
        signedIn(true)
        resize(d.w)
        verify(!win.compact)
        const number = el("fromNumberText")
        tryCompare(number, "text", "+91 80 3290 9386")
        tryVerify(() => number.width > 0 && !number.truncated,
                  2000, "number " + number.width + " px, caption shown " + el("fromNumberCaption").visible)
        if (el("fromNumberCaption").visible)
            verify(el("fromNumber").width >= el("fromNumber").wholeWidth)
    }

    function test_drawerItemsCloseIt() {
        signedIn(true)
        resize(800)
        win.sidebarPinned = true
        el("overlaySidebar").navigate("settings")
        verify(!win.sidebarPinned)
        compare(win.currentView, "dialer")
        tryVerify(() => el("deviceSettings").visible)
        el("deviceSettings").close()
        win.sidebarPinned = true
        el("overlaySidebar").navigate("contacts")
        compare(win.currentView, "contacts")
        verify(!win.sidebarPinned)
        win.sidebarPinned = true
        tryVerify(() => el("drawer").opened)
        // A press beside the drawer, on its scrim.
        mouseClick(win.contentItem, 700, 300)
        verify(!win.sidebarPinned)
        tryVerify(() => !el("drawer").visible)
    }

    function test_railSettingsKeepsThePage() {
        signedIn(true)
        win.navigate("contacts", false)
        el("sidebar").navigate("settings")
        compare(win.currentView, "contacts")
        tryVerify(() => el("deviceSettings").visible)
        el("deviceSettings").close()
        el("sidebar").navigate("analytics")
        compare(win.currentView, "analytics")
    }

    // Which loaders run and show, by availability and call state.
    function test_pagesFollowTheDiallingCondition() {
        makeMain()
        fake.set(app, "loggedIn", true)
        const dialer = el("dialerLoader"), history = el("historyLoader"), contacts = el("contactsLoader")
        const profile = el("profileLoader"), inCall = el("inCallLoader")
        // Availability loading: nothing but the profile page may show.
        verify(!dialer.active)
        verify(!history.active)
        verify(!el("offlineCard").visible)
        win.navigate("profile", false)
        verify(profile.active)
        tryCompare(profile, "opacity", 1)
        win.navigate("dialer", false)

        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
        verify(dialer.active)
        verify(history.active)                      // created with the dialer page
        tryCompare(dialer, "opacity", 1)
        compare(history.opacity, 0)
        verify(!contacts.active)                    // only on its first visit

        win.navigate("contacts", false)
        verify(contacts.active)
        tryCompare(contacts, "opacity", 1)
        tryVerify(() => dialer.opacity === 0 && !dialer.visible)

        fake.set(call, "state", "connecting")       // a call: the dialer page goes
        verify(!dialer.active)
        verify(inCall.active)
        verify(inCall.visible)
        verify(contacts.active)                     // created pages stay, hidden
        tryCompare(contacts, "opacity", 0)
        verify(history.active)

        win.navigate("profile", false)                 // profile draws above the call
        tryCompare(profile, "opacity", 1)
        verify(profile.z > inCall.z)
        win.navigate("contacts", false)

        fake.set(call, "state", "idle")
        verify(!inCall.active)
        verify(dialer.active)                       // a new dialer page, hidden
        compare(dialer.opacity, 0)
        tryCompare(contacts, "opacity", 1)
    }

    // The profile page over a live call covers the in-call page whole: an
    // opaque page in the page colour, and no click or key reaches the call
    // beneath. Any rail item but "settings" brings the call back, operable at
    // once: the fading profile page takes no click aimed at End.
    function test_profileCoversALiveCall() {
        signedIn(true)
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        fake.set(call, "state", "in-progress")
        const inCall = el("inCallLoader"), profile = el("profileLoader"), backdrop = el("profileBackdrop")
        tryVerify(() => inCall.item !== null)
        const end = findChild(inCall.item, "endBtn")
        verify(end)
        waitForRendering(win.contentItem)
        const at = end.mapToItem(win.contentItem, end.width / 2, end.height / 2)
        later(400)                                  // aimed at End as the call shows
        mouseClick(win.contentItem, at.x, at.y)
        compare(fake.count(call, "hangup"), 1)      // End takes a click while nothing covers it
        verify(!backdrop.visible)

        win.navigate("profile", false)
        tryCompare(profile, "opacity", 1)
        verify(backdrop.visible)
        compare(backdrop.opacity, 1)
        verify(Qt.colorEqual(backdrop.color, Theme.bg))
        compare(backdrop.mapToItem(inCall, 0, 0), Qt.point(0, 0))
        compare(backdrop.width, inCall.width)
        compare(backdrop.height, inCall.height)
        waitForRendering(win.contentItem)
        mouseClick(win.contentItem, at.x, at.y)
        mouseDoubleClickSequence(win.contentItem, at.x, at.y)
        compare(fake.count(call, "hangup"), 1)
        // Nor the keyboard: End cannot hold the focus under the profile page.
        end.forceActiveFocus()
        verify(!end.activeFocus)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "hangup"), 1)

        win.navigate("settings", false)             // a popup over the profile page
        compare(win.currentView, "profile")
        verify(el("deviceSettings").visible)
        el("deviceSettings").close()
        tryVerify(() => !el("deviceSettings").visible)

        win.navigate("dialer", false)               // the call shows again
        mouseClick(win.contentItem, at.x, at.y)
        compare(fake.count(call, "hangup"), 2)
        tryVerify(() => !profile.visible && !backdrop.visible)
    }

    // A call that starts while the profile page is shown comes forward: the
    // view leaves "profile", the in-call page shows, takes clicks and holds
    // the keys. The profile page opened during that call still covers it,
    // also as the call moves on.
    function test_callStartingOnProfileComesForward_data() {
        return [
            { tag: "accepted on the overlay", overlay: true, state: "connecting", next: "in-progress" },
            { tag: "answered by itself", state: "connecting", next: "ringing" },
        ]
    }
    function test_callStartingOnProfileComesForward(data) {
        signedIn(true)
        win.requestActivate()                       // where the keys go is looked at
        tryVerify(() => win.active)
        const inCall = el("inCallLoader"), profile = el("profileLoader"), backdrop = el("profileBackdrop")
        win.navigate("profile", false)
        tryCompare(profile, "opacity", 1)
        if (data.overlay) {
            fake.set(incoming, "callerNumber", "+919822213579")
            fake.set(incoming, "count", 1)
            tryVerify(() => el("incomingLoader").item !== null)
            const accept = findChild(el("incomingLoader").item, "acceptBtn")
            verify(accept)
            waitForRendering(win.contentItem)
            later(400)                              // aimed at Accept as it rings
            mouseClick(accept)
            compare(fake.count(incoming, "accept"), 1)
            fake.set(incoming, "count", 0)          // the accepted call leaves the queue
        }
        fake.set(call, "state", data.state)
        compare(win.currentView, "dialer")
        verify(inCall.item)
        verify(inCall.enabled)
        tryVerify(() => !profile.visible && !backdrop.visible)
        tryVerify(() => win.activeFocusItem !== null && win.activeFocusItem.visible
                  && inside(win.activeFocusItem, inCall.item), 3000, "a shown control of the in-call page has the keys")
        const end = findChild(inCall.item, "endBtn")
        verify(end)
        waitForRendering(win.contentItem)
        const at = end.mapToItem(win.contentItem, end.width / 2, end.height / 2)
        later(400)                                  // aimed at End as the call shows
        mouseClick(win.contentItem, at.x, at.y)
        compare(fake.count(call, "hangup"), 1)

        // Opened during the call, the profile page stays over it.
        win.navigate("profile", false)
        tryCompare(backdrop, "opacity", 1)
        fake.set(call, "state", data.next)
        compare(win.currentView, "profile")
        verify(backdrop.visible)
    }

    // A call that ends while the profile page is shown brings its wrap-up
    // forward: the view leaves "profile", a popup open on it closes, and
    // the keys land on the wrap-up's heading. A call ended by the session's
    // end (a sign-out from the profile page) leaves the page where it is.
    function test_callEndingOnProfileBringsTheWrapUp_data() {
        return [{ tag: "the customer hung up" }, { tag: "signing out", signingOut: true }]
    }
    function test_callEndingOnProfileBringsTheWrapUp(data) {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        fake.set(call, "state", "in-progress")
        const inCall = el("inCallLoader"), profile = el("profileLoader")
        tryVerify(() => inCall.item !== null)
        win.currentView = "profile"
        tryCompare(profile, "opacity", 1)
        win.navigate("settings", false)
        tryVerify(() => el("deviceSettings").opened)
        if (data.signingOut)
            app.signingOut()
        fake.set(call, "endReason", "Customer disconnected")
        fake.set(call, "state", "completed")
        if (data.signingOut) {
            compare(win.currentView, "profile")
            verify(el("deviceSettings").visible)
            return
        }
        compare(win.currentView, "dialer")
        tryVerify(() => !el("deviceSettings").visible)
        tryVerify(() => !profile.visible)
        const banner = findChild(inCall.item, "endBanner")
        verify(banner.visible)
        tryVerify(() => banner.activeFocus, 3000, "the wrap-up's heading has the keys")
    }

    // A call that ends under the profile page while the agent is answering
    // the sign-out question: the question stays open where it was, its
    // wording follows the call (the call will end, then its wrap-up will be
    // saved), and its buttons do not move. Cancelled, the wrap-up comes
    // forward; confirmed, the sign-out goes ahead from the profile page.
    function test_callEndingKeepsTheSignOutQuestion_data() {
        return [{ tag: "cancelled" }, { tag: "confirmed", confirm: true }]
    }
    function test_callEndingKeepsTheSignOutQuestion(data) {
        signedIn(true)
        fake.set(call, "number", "+919876543210")
        fake.set(call, "state", "in-progress")
        const inCall = el("inCallLoader"), profile = el("profileLoader")
        tryVerify(() => inCall.item !== null)
        win.currentView = "profile"
        tryCompare(profile, "opacity", 1)
        const dlg = el("logoutConfirm")
        dlg.open()
        tryVerify(() => dlg.opened)
        const ends = findChild(dlg.contentItem, "signOutEndsCall")
        const saves = findChild(dlg.contentItem, "signOutSavesWrapup")
        const cancel = findChild(dlg.contentItem, "cancelSignOut")
        const confirm = findChild(dlg.contentItem, "confirmSignOut")
        verify(ends.visible && !saves.visible)
        waitForRendering(win.contentItem)
        const cancelAt = cancel.mapToItem(null, 0, 0), confirmAt = confirm.mapToItem(null, 0, 0)

        fake.set(call, "endReason", "Customer disconnected")
        fake.set(call, "state", "completed")
        verify(dlg.visible)
        compare(win.currentView, "profile")
        verify(!ends.visible && saves.visible)
        compare(saves.text, "The wrap-up of the call with +919876543210 will be saved.")
        waitForRendering(win.contentItem)
        for (const [b, at] of [[cancel, cancelAt], [confirm, confirmAt]]) {
            const now = b.mapToItem(null, 0, 0)
            compare(now.x, at.x)
            compare(now.y, at.y)
        }

        later()
        mouseClick(data.confirm ? confirm : cancel)
        tryVerify(() => !dlg.visible)
        if (data.confirm) {
            compare(fake.count(app, "signOut"), 1)
            compare(win.currentView, "profile")
            return
        }
        compare(fake.count(app, "signOut"), 0)
        compare(win.currentView, "dialer")
        tryVerify(() => !profile.visible)
    }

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
        const inWindow = (item) => {
            const p = item.mapToItem(null, 0, 0)
            return p.x >= 0 && p.y >= 0 && p.x + item.width <= win.width && p.y + item.height <= win.height
        }
        if ((data.scroll === "down" || data.scroll === "further") && !inSight(chip))
            flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y + chip.height + 4 - flick.height
        if (data.scroll === "further")
            flick.contentY = Math.min(flick.contentY + 60, chip.mapToItem(flick.contentItem, 0, 0).y - 4)
        if (data.scroll === "back") {
            flick.contentY = flick.contentHeight - flick.height
            if (!inSight(chip))
                flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y - 4
        }
        waitForRendering(win.contentItem)
        verify(inSight(chip) && inWindow(chip), "the chip to pick in sight")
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

    // After a sign-out (from the profile page) the next session starts on
    // the dialer page, the keys in its number field.
    function test_newSessionStartsOnTheDialer() {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        win.currentView = "profile"
        tryCompare(el("profileLoader"), "opacity", 1)
        app.signingOut()
        fake.set(app, "loggedIn", false)
        fake.update(availability, { loading: true })
        fake.set(app, "loggedIn", true)
        compare(win.currentView, "dialer")
        fake.update(availability, { loading: false })
        const loader = el("dialerLoader")
        tryVerify(() => loader.item !== null)
        const field = findChild(loader.item, "numberField")
        tryVerify(() => field.activeFocus, 3000, "the number field has the keys")
        keyClick(Qt.Key_5)
        verify(field.text.endsWith("5"))
    }

    // The backdrop ends its fade exactly opaque. The software renderer
    // ignores an opacity change below its fuzzy threshold, so a fade whose
    // last frame came within a hair of 1 left the backdrop drawn a shade
    // translucent, with the in-call page faintly showing through beside the
    // profile column.
    function test_profileOverACallEndsOpaque() {
        signedIn(true)
        fake.set(call, "state", "in-progress")
        const inCall = el("inCallLoader"), profile = el("profileLoader"), backdrop = el("profileBackdrop")
        tryVerify(() => inCall.item !== null)
        win.navigate("profile", false)
        tryCompare(profile, "opacity", 1)
        // The fade's frames: one far off, one a hair short of opaque, opaque.
        for (const step of [0.5, 0.999999755859375, 1]) {
            profile.opacity = step
            tryCompare(profile, "opacity", step)
            waitForRendering(win.contentItem)
        }
        compare(backdrop.opacity, 1)
        // Beside the profile column (at most 640 px wide, centred) only the
        // page colour shows.
        const img = grabImage(win.contentItem)
        const at = backdrop.mapToItem(win.contentItem, 0, 0)
        const strip = Math.floor((backdrop.width - 640) / 2) - 30
        verify(strip > 40)
        let off = 0, first = ""
        for (let y = 0; y < backdrop.height; y += 2) {
            for (let x = 0; x < strip; x += 2) {
                const c = img.pixel(at.x + x, at.y + y)
                if (!Qt.colorEqual(c, Theme.bg)) {
                    if (off++ === 0)
                        first = "(" + x + ", " + y + "): " + c
                }
            }
        }
        compare(off, 0, "pixels off the page colour beside the profile column, first at " + first)
    }

    // With no call beneath, the profile page keeps its see-through look.
    function test_profileWithoutACallDrawsNoPage() {
        signedIn(true)
        win.navigate("profile", false)
        tryCompare(el("profileLoader"), "opacity", 1)
        verify(!el("profileBackdrop").visible)
    }

    // A renewal fetches the availability again behind the pages: the dialer
    // page stays the same page, with what the agent typed and the keys, and
    // nothing shows as loading; what the answer changes applies when it
    // comes. After a call, or a sign-out, the new page starts from the saved
    // number again, and only a new session's first load shows as loading.
    function test_renewalKeepsThePages_data() {
        return [
            { tag: "a call", end: function() { fake.set(call, "state", "connecting"); fake.set(call, "state", "idle") } },
            { tag: "a sign-out", end: function() {
                fake.set(app, "loggedIn", false)
                fake.update(availability, { loading: true })
                fake.set(app, "loggedIn", true)
                verify(!win.canDialNow)
                verify(el("loadingBar").running)
                fake.update(availability, { loading: false }) } },
        ]
    }
    function test_renewalKeepsThePages(data) {
        fake.setReturn(store, "lastCalledNumber", "+919876501234")
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        const loader = el("dialerLoader")
        const page = loader.item
        const field = findChild(page, "numberField")
        field.text = "9876500999"
        tryVerify(() => field.activeFocus)

        fake.update(availability, { loading: true })
        verify(loader.active)
        compare(loader.item, page)
        verify(!el("loadingBar").running)
        fake.update(availability, { loading: false })
        compare(loader.item, page)
        compare(field.text, "9876500999")
        verify(field.activeFocus)
        // An answer that no longer allows dialling takes the pages down.
        fake.update(availability, { loading: true })
        fake.update(availability, { loading: false, canDial: false, isAvailable: false, isAdmin: false })
        verify(!loader.active)
        verify(el("offlineCard").visible)
        fake.update(availability, { canDial: true, isAvailable: true, isAdmin: true })
        verify(loader.active)

        data.end()
        verify(loader.active)
        compare(findChild(loader.item, "numberField").text, "+919876501234")
    }

    function test_overlayOnlySignedInAndIdle() {
        makeMain()
        fake.set(incoming, "count", 1)
        verify(!el("incomingLoader").active)
        fake.set(app, "loggedIn", true)
        verify(el("incomingLoader").active)
        // The queue decides, not the ringtone's state.
        fake.update(incoming, { count: 0, ringing: true })
        verify(!el("incomingLoader").active)
        fake.update(incoming, { count: 2, ringing: false })
        verify(el("incomingLoader").active)
        fake.set(call, "state", "in-progress")
        verify(!el("incomingLoader").active)
        fake.set(call, "state", "idle")
        verify(el("incomingLoader").active)
        fake.set(app, "loggedIn", false)
        verify(!el("incomingLoader").active)
    }

    function test_twoCompletionsRefreshHistoryOnce() {
        signedIn(true)
        const timer = el("historyRefreshTimer")
        compare(timer.interval, 3000)
        timer.interval = 60000                      // fires only when the test says so
        fake.set(call, "state", "completed")
        verify(timer.running)
        fake.set(call, "state", "idle")
        // The second completion starts the full interval again.
        let restarts = 0
        const onRunning = function () { ++restarts }
        timer.runningChanged.connect(onRunning)
        fake.set(call, "state", "completed")
        timer.runningChanged.disconnect(onRunning)
        compare(restarts, 2)
        verify(timer.running)
        // The dialer page loads the history itself each time it is made
        // (sign-in, back to idle); only the timer's refreshes count here.
        fake.clearCalls()
        timer.interval = 10                         // let it expire now
        tryVerify(() => fake.count(history, "refresh") === 1)
        verify(!timer.running)                      // nothing more to come
    }

    function test_callTakenElsewhere() {
        signedIn(true)
        win.navigate("contacts", false)
        fake.set(call, "state", "completed")
        call.answeredElsewhere()
        compare(fake.count(call, "finishWrapup"), 1)
        compare(win.currentView, "dialer")
        tryCompare(el("takenToast"), "shown", 1)
        verify(el("takenToast").visible)
        verify(el("takenToast").z > el("incomingLoader").z)
        compare(el("takenToastFinalize").interval, 400)
        tryVerify(() => fake.count(call, "finishWrapup") === 2, 3000)
        verify(!el("takenToastFinalize").running)   // nothing more to come
    }

    // A call that could not be placed: a notice names it and says why, over
    // whatever page is showing, and changes nothing else (no page, no call).
    // It stays: no time takes it away.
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
        verify(toast.z > el("incomingLoader").z)
        compare(win.currentView, "contacts")
        compare(fake.calls(call).length, 0)
        verify(!el("takenToast").visible)
        verify(!findChild(toast, "takenToastTimer").running)
        verify(findChild(toast, "dismissBtn").visible)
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
        case "Dismiss": mouseClick(findChild(toast, "dismissBtn")); break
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
    // second, on the spot where the pointer rests, does not open the
    // presence list the notice uncovered there. Aimed there afterwards, a
    // click does.
    function test_failedCallNoticeDoubleClickOpensNothingBeneath() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const presence = el("headerPresence")
        const popup = findChild(presence, "presencePopup")
        const spot = presence.mapToItem(win.contentItem, presence.width / 2, presence.height / 2)
        const onToast = toast.mapFromItem(win.contentItem, spot.x, spot.y)
        verify(toast.contains(onToast), "the notice covers the presence selector at 1100 px")
        mouseClick(win.contentItem, spot.x, spot.y)
        verify(!toast.up)
        mouseClick(win.contentItem, spot.x, spot.y)
        tryCompare(toast, "shown", 0)
        verify(!popup.visible, "the second click opened the presence list")
        later()
        mouseMove(win.contentItem, spot.x + 3, spot.y)
        mouseClick(win.contentItem, spot.x + 3, spot.y)
        tryVerify(() => popup.visible)
        popup.close()
    }

    // The notice comes up by itself, maybe under the pointer on its way to
    // the header: a click there at once is held (neither taking the notice
    // away nor reaching the presence selector beneath); aimed there after
    // the moment it shows, a click takes it away.
    function test_failedCallNoticeHoldsAClickAsItComes() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const presence = el("headerPresence")
        const popup = findChild(presence, "presencePopup")
        toast.dismiss()
        tryCompare(toast, "shown", 0)
        const spot = presence.mapToItem(win.contentItem, presence.width / 2, presence.height / 2)
        mouseMove(win.contentItem, spot.x, spot.y)
        later()
        call.callNotPlaced("+919800011122", "The service did not answer")
        tryCompare(toast, "shown", 1)
        mouseClick(win.contentItem, spot.x, spot.y)
        verify(toast.up, "a click as it came took it away")
        verify(!popup.visible)
        later()
        mouseMove(win.contentItem, spot.x + 2, spot.y)
        mouseClick(win.contentItem, spot.x + 2, spot.y)
        verify(!toast.up)
        verify(!popup.visible)
    }

    // Taken away by keys, the notice fades out taking no click: one aimed
    // at the presence selector it uncovers reaches the selector.
    function test_failedCallNoticeLeavingTakesNoClick() {
        failedCallBackOnTheDialer()
        const toast = el("notPlacedToast")
        const presence = el("headerPresence")
        const popup = findChild(presence, "presencePopup")
        const spot = presence.mapToItem(win.contentItem, presence.width / 2, presence.height / 2)
        keyClick(Qt.Key_5)
        verify(!toast.up)
        verify(toast.visible, "still fading out")
        mouseMove(win.contentItem, spot.x, spot.y)
        later()
        mouseClick(win.contentItem, spot.x, spot.y)
        verify(toast.visible, "still fading out")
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
        const dismiss = findChild(toast, "dismissBtn")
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

    // The notice floats over the window's top: the keypad and the Call
    // button stay where they were as it comes and goes. In the narrowest
    // window a long reason wraps inside it, which stays within the window.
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

        resize(win.minimumWidth)
        call.callNotPlaced("+919800011122", "Calling number not found for this account; the caller line was "
                                            + "removed by an administrator while this call was being set up")
        waitForRendering(win.contentItem)
        const p = toast.mapToItem(win.contentItem, 0, 0)
        verify(p.x >= 0 && p.x + toast.width <= win.width, "within the window: " + p.x + " + " + toast.width)
        verify(findChild(toast, "detailText").lineCount > 1, "the reason wraps")
    }

    function test_toastLeavesAfterItsTime() {
        signedIn(true)
        const toast = el("takenToast")
        const timer = findChild(toast, "takenToastTimer")
        compare(timer.interval, 4200)
        timer.interval = 1000
        toast.show()
        tryCompare(toast, "shown", 1)
        tryCompare(toast, "shown", 0)
        tryVerify(() => !toast.visible)
    }

    function test_dialRequestShowsTheDialer() {
        signedIn(true)
        win.navigate("history", false)
        app.dialNumberRequested("+919876543210")
        compare(win.currentView, "dialer")
    }

    function test_headerTitles_data() {
        return [
            { tag: "dialer", view: "dialer", title: "Dialer", number: true },
            { tag: "history", view: "history", title: "Recent", number: false },
            { tag: "contacts", view: "contacts", title: "Contacts", number: false },
            { tag: "voicemail", view: "voicemail", title: "Voicemail", number: false },
            { tag: "analytics", view: "analytics", title: "Calls", number: false },
            { tag: "totals", view: "totals", title: "Call summary", number: false },
            { tag: "transfers", view: "transfers", title: "Transfers", number: false },
            { tag: "profile", view: "profile", title: "Profile", number: false },
            { tag: "settings is no view", view: "settings", title: "", number: false },
            { tag: "unknown", view: "toString", title: "", number: false },
        ]
    }
    function test_headerTitles(data) {
        signedIn(true)
        win.currentView = data.view
        compare(el("pageTitle").text, data.title)
        compare(el("fromNumber").visible, data.number)
    }

    function test_headerControls() {
        signedIn(true)
        compare(el("fromNumberText").text, "Select")
        win.fromNumberLabel = "Sales line"
        compare(el("fromNumberText").text, "Sales line")

        mouseClick(el("menuBtn"))
        verify(win.sidebarPinned)
        compare(el("menuBtn").tip, "Collapse menu")
        mouseClick(el("menuBtn"))
        verify(!win.sidebarPinned)

        mouseClick(el("accountBtn"))
        compare(win.currentView, "profile")
        compare(el("accountBtn").tip, "Account")
        fake.set(app, "phone", "+919876543210")
        compare(el("accountBtn").tip, "+919876543210")

        mouseClick(el("reloadBtn"))
        compare(fake.count(app, "hardReload"), 1)

        mouseClick(el("settingsBtn"))
        tryVerify(() => el("deviceSettings").visible)
        verify(el("settingsBtn").active)
        el("deviceSettings").close()
        tryVerify(() => !el("settingsBtn").active)
    }

    // The window goes (quit, or closed) while the settings and a device
    // drop-down are open and drawn: nothing in them outlives it.
    function test_windowGoesWithSettingsOpen() {
        signedIn(true)
        fake.set(audioDevices, "inputs", [{ id: "a", name: "Built-in", isDefault: true, selected: true },
                                          { id: "b", name: "Headset", isDefault: false, selected: false }])
        mouseClick(el("settingsBtn"))
        tryVerify(() => el("deviceSettings").opened)
        const combo = el("deviceCombo")
        combo.popup.open()
        tryVerify(() => combo.popup.opened)
        waitForRendering(win.contentItem)
        win.destroy()
        tryVerify(() => win === null)
    }

    function test_themeButtonSwitchesAndSaves() {
        signedIn(true)
        verify(!Theme.dark)
        mouseClick(el("themeBtn"))
        verify(Theme.dark)
        verify(store.darkMode())
        mouseClick(el("themeBtn"))
        verify(!Theme.dark)
        verify(!store.darkMode())
    }

    function test_reloadSpinsUntilReloaded() {
        signedIn(true)
        const btn = el("reloadBtn")
        app.reloading()
        verify(btn.busy)
        tryVerify(() => btn.contentItem.rotation > 0)
        app.reloaded()
        verify(!btn.busy)
        compare(btn.contentItem.rotation, 0)
        app.reloading()
        fake.set(app, "loggedIn", false)            // a reload that ended signed out
        verify(!btn.busy)
    }

    function test_offlineCard() {
        signedIn(false)
        const card = el("offlineCard")
        verify(card.visible)
        verify(!el("dialerLoader").active)
        win.navigate("profile", false)
        verify(!card.visible)
        win.navigate("dialer", false)
        fake.set(call, "state", "ringing")
        verify(!card.visible)
        fake.set(call, "state", "idle")
        verify(card.visible)
        mouseClick(findChild(card, "goOnlineBtn"))
        compare(fake.allArgs(availability, "setMode"), [["away"]])
        fake.update(availability, { canDial: true, isAvailable: true })
        verify(!card.visible)
        verify(el("dialerLoader").active)
        // A renewal that answers "no dialling" shows the card, and the card
        // stays through the next renewal until an answer says otherwise.
        fake.update(availability, { loading: true })
        fake.update(availability, { loading: false, canDial: false, isAvailable: false })
        verify(card.visible)
        fake.update(availability, { loading: true })
        verify(card.visible)
        // A new session's first load hides it until the answer.
        fake.set(app, "loggedIn", false)
        fake.set(app, "loggedIn", true)
        verify(!card.visible)                       // hidden while loading
        fake.update(availability, { loading: false })
        verify(card.visible)
    }

    // The service not reached: the card does not say the agent is offline
    // nor offer a presence; it says the service is not reached and that the
    // program keeps trying. Reached again, it is the offline card again.
    function test_offlineCardWhileTheServiceIsNotReached() {
        signedIn(false)
        const card = el("offlineCard")
        fake.set(app, "serviceReach", "unreached")
        verify(card.visible)
        compare(findChild(card, "offlineHeading").text, "Can't reach the service")
        compare(findChild(card, "offlineHint").text,
                "Trying again — your calls and presence come back as soon as it answers.")
        verify(!findChild(card, "goOnlineBtn").visible)
        compare(el("headerPresence").cur.label, "Reconnecting…")
        fake.set(app, "serviceReach", "reached")
        compare(findChild(card, "offlineHeading").text, "You're offline")
        verify(findChild(card, "goOnlineBtn").visible)
        compare(el("headerPresence").cur.label, "Away")
    }

    // A sign-out under way shows at once over everything, with what it is
    // finishing, and takes no new work: keys and clicks meant for the page
    // beneath act on nothing (no call, no second sign-out). Only the
    // sign-out's end takes it away.
    function test_signingOutShowsAndTakesNoWork() {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        const loader = el("dialerLoader")
        tryVerify(() => loader.item !== null)
        const field = findChild(loader.item, "numberField")
        tryVerify(() => field.activeFocus)
        keyClick(Qt.Key_9)
        compare(field.text, "9")
        const callBtn = findChild(loader.item, "callBtn")
        verify(callBtn)

        const layer = el("signingOutLayer")
        verify(!layer.visible)
        app.signingOut()
        fake.update(app, { signOutUnderway: true, signOutActivity: "Ending the call…" })
        tryVerify(() => layer.opened)
        const heading = findChild(layer.contentItem, "signingOutHeading")
        const activity = findChild(layer.contentItem, "signingOutActivity")
        compare(heading.text, "Signing out…")
        verify(heading.visible)
        // The window beneath is dimmed.
        waitForRendering(win.contentItem)
        const shot = grabImage(layer.contentItem.parent.parent)
        verify(shot.pixel(20, 600).r < 0.5, String(shot.pixel(20, 600)))
        compare(activity.text, "Ending the call…")
        fake.set(app, "signOutActivity", "Saving the wrap-up…")
        compare(activity.text, "Saving the wrap-up…")

        later()
        keyClick(Qt.Key_5)
        keyClick(Qt.Key_Return)
        mouseClick(callBtn)
        compare(field.text, "9")
        compare(fake.count(call, "dial"), 0)
        // Closing every popup (a call that rings, a call's end) leaves it.
        win.closePopups()
        verify(layer.visible)

        fake.update(app, { signOutUnderway: false, signOutActivity: "" })
        tryVerify(() => !layer.visible)
    }

    function test_signOutAsksFirst() {
        signedIn(true)
        const dlg = el("logoutConfirm")
        dlg.open()
        tryVerify(() => dlg.opened)
        const confirm = findChild(dlg.contentItem, "confirmSignOut")
        verify(confirm)
        mouseClick(confirm)
        compare(fake.count(app, "signOut"), 1)
        tryVerify(() => !dlg.visible)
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

    // The account button's tool tip stands beside it in the header, not over
    // the update banner's Dismiss below.
    function test_accountTipLeavesTheBannerFree() {
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        signedIn(true)
        fake.set(app, "phone", "+919876543210")
        const dismiss = el("dismissBtn")
        verify(dismiss.visible)
        const btn = el("accountBtn")
        btn.hoverEnabled = true             // as on a desktop
        mouseMove(btn, btn.width / 2, btn.height / 2)
        const tip = el("accountTip")
        tryVerify(() => tip.opened, 3000, "the tip shows")
        compare(tip.text, "+919876543210")
        const t = tip.contentItem.parent.mapToItem(null, 0, 0)
        const box = Qt.rect(t.x, t.y, tip.width, tip.height)
        const d = dismiss.mapToItem(null, 0, 0)
        const header = el("pageTitle").parent.parent
        verify(box.y + box.height <= header.mapToItem(null, 0, header.height).y, "within the header: " + box)
        verify(box.x + box.width <= d.x || box.y + box.height <= d.y || box.x >= d.x + dismiss.width
               || box.y >= d.y + dismiss.height, "clear of Dismiss")
        verify(box.x + box.width <= btn.mapToItem(null, 0, 0).x, "beside the button")
    }

    // The header's presence selector stays where the agent saw it as the
    // traffic read-out beside it goes from idle to a call and back.
    function test_presenceStaysAsTheTrafficChanges() {
        signedIn(true)
        const presence = el("headerPresence")
        waitForRendering(win.contentItem)
        const x = () => presence.mapToItem(null, 0, 0).x
        const idle = x()
        fake.update(netMeter, { totalKbps: 0.6, upKbps: 0.2, downKbps: 0.4 })
        waitForRendering(win.contentItem)
        compare(x(), idle)
        fake.update(call, { totalKbps: 178, upKbps: 89, downKbps: 89, savedPercent: 42 })
        fake.update(netMeter, { totalKbps: 881.4, upKbps: 290, downKbps: 591 })
        waitForRendering(win.contentItem)
        compare(x(), idle)
        fake.update(call, { totalKbps: 0, savedPercent: 0 })
        waitForRendering(win.contentItem)
        compare(x(), idle)
    }

    // A pointer resting over the page (the agent reading, or typing) lets
    // the banner take its room after a moment.
    function test_bannerComesUnderARestingPointer() {
        signedIn(true)
        const slot = el("bannerSlot")
        slot.restMs = 200
        tryCompare(el("dialerLoader"), "opacity", 1)
        const five = findChild(el("dialerLoader").item, "key_5")
        mouseMove(five, five.width / 2, five.height / 2)
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        tryCompare(el("updateBanner"), "visible", true)
        compare(slot.room, 46)
    }

    // A page the agent opens (from the rail, "View all calls", the header,
    // back from Profile) arms nothing: a click aimed at it acts at once,
    // even one quicker than anyone aims at what came up by itself. Nor
    // does a page disabled and enabled again where it stands.
    function test_pagesTheAgentOpensTakeClicksAtOnce() {
        signedIn(true)
        win.navigate("contacts", false)
        tryCompare(el("contactsLoader"), "opacity", 1)
        const search = findChild(el("contactsLoader").item, "searchField")
        later(200)
        mouseClick(search)
        verify(search.activeFocus, "the contacts search took the click")

        win.navigate("history", false)
        tryCompare(el("historyLoader"), "opacity", 1)
        const incomplete = findChild(el("historyLoader").item, "filter_incomplete")
        later(200)
        mouseClick(incomplete)
        verify(incomplete.active, "Incomplete took the click")

        win.navigate("profile", false)
        later(200)
        win.navigate("dialer", false)
        tryCompare(el("dialerLoader"), "opacity", 1)
        const field = findChild(el("dialerLoader").item, "numberField")
        field.text = ""
        later(200)
        mouseClick(findChild(el("dialerLoader").item, "key_5"))
        compare(field.text, "5")

        // Disabled and enabled again while shown: a click aimed at once acts.
        const loader = el("dialerLoader")
        loader.enabled = false
        loader.enabled = true
        mouseClick(findChild(loader.item, "key_6"))
        compare(field.text, "56")
    }
}
