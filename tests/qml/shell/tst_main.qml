import QtQuick
import QtTest
import QuorbaDialer

// The main window against the fakes: the sign-in gate, compact width and the
// drawer, which page loaders run under the dialling condition, the profile
// page over a call, the overlay, history refreshes after calls, calls taken
// elsewhere, the offline card. The header and the way back to a call are in
// tst_main_header.qml, the wrap-up and the sign-out question in
// tst_main_wrapup.qml, the notice of a call not placed and the update
// banner in tst_main_notice.qml.
MainCase {
    name: "Main"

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

        const fresh = freshMain({ height: 700 })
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

    // The window is allowed down to 680 x 640, and no smaller: the sizes
    // its pages are made and tested for.
    function test_smallestWindowSize() {
        makeMain()
        compare(win.minimumWidth, 680)
        compare(win.minimumHeight, 640)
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
