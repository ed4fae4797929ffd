import QtQuick
import QtTest
import QuorbaDialer

// The main window's header against the fakes: the caller number whole at
// every width the window allows, the page titles and controls, and the way
// back to a live call from every other page (a click or Escape).
MainCase {
    name: "MainHeader"

    // A compact window still shows the whole caller number in the header,
    // down to the smallest width the window allows and with the widest
    // presence: the number stands under the page's title, the caption gives
    // way and the presence selector keeps its dot (its word a tip).
    function test_compactHeaderKeepsTheNumber_data() {
        const rows = []
        for (const w of [680, 700, 760, 899])
            for (const mode of ["available", "away", "dnd"])
                rows.push({ tag: w + ", " + mode, w: w, mode: mode })
        return rows
    }
    function test_compactHeaderKeepsTheNumber(d) {
        fake.update(dialer, { loadingTokens: false,
                              tokens: [{ id: "t1", name: "+91 80 3290 9386", service: "x", is_spam: false }] })
        signedIn(true)
        fake.update(availability, { mode: d.mode })
        resize(d.w)
        verify(win.compact)
        const number = el("fromNumberText")
        tryCompare(number, "text", "+91 80 3290 9386")
        tryVerify(() => number.width > 0 && !number.truncated, 2000, "number " + number.width + " px")
        const item = el("fromNumber")
        verify(item.width >= item.implicitWidth, "the item whole: " + item.width + " of " + item.implicitWidth)
        const right = item.mapToItem(win.contentItem, item.width, 0).x
        verify(right <= el("headerPresence").mapToItem(win.contentItem, 0, 0).x, "left of the presence selector")
        verify(!findChild(el("headerPresence"), "presenceLabel").visible)
        compare(el("headerPresence").Accessible.name.indexOf("Presence: "), 0)
        resize(1000)
        tryVerify(() => !number.truncated)
        verify(findChild(el("headerPresence"), "presenceLabel").visible)
    }

    // During a call every page but the call's offers the way back to it in
    // the header: the profile page drawn over the call, and a page the rail
    // named while the call's page stays (its title and the rail's row name
    // that page). One click, or Escape, shows the call with the view on
    // the dialer's key; the in-call page takes clicks at once. With no call,
    // or on the call's own view, there is none.
    function test_wayBackToTheCall_data() {
        const rows = []
        for (const view of ["contacts", "analytics", "profile", "history"])
            for (const state of ["connecting", "in-progress", "completed"])
                for (const by of ["click", "Escape"])
                    rows.push({ tag: view + ", " + state + ", " + by, view: view, state: state, by: by })
        rows.push({ tag: "compact, profile, click", view: "profile", state: "in-progress", by: "click", w: 680 })
        return rows
    }
    function test_wayBackToTheCall(d) {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        if (d.w)
            resize(d.w)
        const back = el("backToCall")
        win.navigate(d.view, false)
        verify(!back.visible, "no call")
        win.navigate("dialer", false)
        fake.set(call, "state", d.state)
        const inCall = el("inCallLoader")
        tryVerify(() => inCall.item !== null)
        verify(!back.visible, "on the call's own view")
        win.navigate(d.view, false)
        compare(win.currentView, d.view)
        verify(back.visible, "the way back")
        compare(back.Accessible.name, d.state === "completed" ? "Back to the wrap-up" : "Back to the call")
        waitForRendering(win.contentItem)
        const box = back.mapToItem(win.contentItem, 0, 0)
        verify(box.x >= 0 && box.x + back.width <= win.width && box.y >= 0 && box.y + back.height <= 52,
               "in the header, in the window")
        later()
        if (d.by === "click")
            mouseClick(back)
        else
            keyClick(Qt.Key_Escape)
        compare(win.currentView, "dialer")
        verify(!back.visible)
        tryVerify(() => !el("profileLoader").visible)
        verify(inCall.visible && inCall.enabled, "the call's page shows and takes input")
    }

    // Escape goes back to the call only once nothing else takes it: an
    // open popup first, then the notice of a call not placed.
    function test_wayBackToTheCallTakesEscapeLast() {
        signedIn(true)
        win.requestActivate()
        tryVerify(() => win.active)
        fake.set(call, "state", "in-progress")
        win.navigate("profile", false)
        const settings = el("deviceSettings"), toast = el("notPlacedToast")
        call.callNotPlaced("+919800011122", "The service did not answer")
        verify(toast.up)
        settings.open()
        tryVerify(() => settings.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !settings.visible)
        verify(toast.up)
        compare(win.currentView, "profile")
        keyClick(Qt.Key_Escape)
        verify(!toast.up)
        compare(win.currentView, "profile")
        keyClick(Qt.Key_Escape)
        compare(win.currentView, "dialer")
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
}
