import QtQuick
import QtTest
import QuorbaDialer

// Keyboard operation of the main window against the fakes: the Tab order of
// each page (walked along the window's focus chain, as Tab and Shift+Tab
// walk it), the focus kept inside the ringing overlay and the popups, and the
// focus ring shown for keyboard focus only.
TestCase {
    id: testCase
    name: "Keyboard"
    when: windowShown

    Component { id: mainComp; Main {} }

    property var win: null

    function init() {
        fake.reset()
        DialDraft.forget()
        Theme.dark = false
        // The press guard at its own lengths, on a stopped clock that the
        // test moves on: later() is the agent's pause between presses.
        pressGuard.reset()
        pressGuard.frozenNow = 1e9
    }
    function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }
    function cleanup() {
        win = null
        Theme.dark = false
        pressGuard.frozenNow = NaN
    }

    function el(name) {
        const o = findChild(win, name)
        verify(o, "no " + name)
        return o
    }
    function signedIn() {
        win = createTemporaryObject(mainComp, testCase)
        verify(win)
        tryCompare(win, "width", 1100)
        fake.set(app, "loggedIn", true)
        fake.set(app, "phone", "+919811100001")
        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
        waitForRendering(win.contentItem)
        // Key presses go to the focused window.
        win.requestActivate()
        tryVerify(() => win.active)
        // The agent takes in the window that came up before pressing on.
        later()
    }

    // What a focus-chain stop is called in the tables below: its objectName,
    // else its text.
    function label(it) {
        if (!it)
            return "(none)"
        if (it.objectName !== "")
            return it.objectName
        return it.text !== undefined ? String(it.text) : String(it)
    }
    // The stops after `start` going forward (or back), `count` of them.
    function walk(start, count, forward) {
        const out = []
        let it = start
        for (let i = 0; i < count; ++i) {
            it = it.nextItemInFocusChain(forward)
            out.push(label(it))
        }
        return out
    }
    // One full round of the chain from `start`, ending where it began.
    function round(start, forward) {
        const out = []
        let it = start
        for (let i = 0; i < 200; ++i) {
            it = it.nextItemInFocusChain(forward)
            if (it === start || !it)
                return out
            out.push(label(it))
        }
        fail("the focus chain never came back to " + label(start))
        return out
    }
    function inside(item, ancestor) {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }

    readonly property var header: ["menuBtn", "fromNumberArea", "headerPresence", "reloadBtn", "themeBtn",
                                   "settingsBtn", "accountBtn"]
    readonly property var keys: ["key_1", "key_2", "key_3", "key_4", "key_5", "key_6", "key_7", "key_8",
                                 "key_9", "key_*", "key_0", "key_#"]

    // Page -> the Tab order from the header's first button, in reading order:
    // header, left column, middle column, pad.
    function test_tabOrder_data() {
        const one = [{ id: "c1", number: "+919800000001", prospectName: "Asha", status: "completed",
                       outbound: true, createdAt: new Date().toISOString() },
                     { id: "c2", number: "+919800000002", prospectName: "", status: "no-answer",
                       outbound: false, createdAt: new Date().toISOString() }]
        return [
            { tag: "dialer, empty number", calls: [], number: "", mode: "manual",
              order: header.concat(["tab_recent", "viewAllBtn", "tokenCombo", "mode_manual", "recheck",
                                    "numberField"], keys, ["Keypad"]) },
            // Recent calls: the list is one stop; a number enables Delete and Call.
            { tag: "dialer, calls and a number", calls: one, number: "123", mode: "manual",
              order: header.concat(["tab_recent", "recentRow", "viewAllBtn", "tokenCombo", "mode_manual",
                                    "recheck", "numberField", "backspaceBtn"], keys, ["callBtn", "Keypad"]) },
            // AI Agent mode: the pair's stop is the chosen half, then the picker.
            { tag: "dialer, agent mode", calls: [], number: "", mode: "agent",
              order: header.concat(["tab_recent", "viewAllBtn", "tokenCombo", "mode_agent", "agentTrigger",
                                    "recheck", "numberField"], keys, ["Keypad"]) }
        ]
    }
    function test_tabOrder(data) {
        fake.set(history, "calls", data.calls)
        fake.set(dialer, "tokens", [{ id: "t1", name: "+91 80 1234 5678" }])
        fake.set(dialer, "loadingTokens", false)
        fake.setReturn(store, "lastTokenId", "t1")
        fake.setReturn(store, "lastAgentMode", data.mode)
        signedIn()
        const page = el("dialerScreen")
        findChild(page, "numberField").text = data.number
        waitForRendering(win.contentItem)
        const first = el("menuBtn")
        const order = [label(first)].concat(round(first, true))
        compare(order, data.order)
        // Shift+Tab walks the same stops backwards.
        const back = [label(first)].concat(round(first, false).reverse())
        compare(back, data.order)
    }

    // Arrows inside groups: the call mode pair, the recent/missed tabs, the keypad grid.
    function test_arrowsMoveInsideGroups() {
        signedIn()
        const page = el("dialerScreen")
        const manual = findChild(page, "mode_manual")
        manual.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Right)
        tryVerify(() => findChild(page, "mode_agent").activeFocus)
        compare(page.agentMode, "agent")
        keyClick(Qt.Key_Left)
        tryVerify(() => manual.activeFocus)
        compare(page.agentMode, "manual")

        findChild(page, "tab_recent").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Right)
        tryVerify(() => findChild(page, "tab_missed").activeFocus)
        compare(page.tab, "missed")
        keyClick(Qt.Key_Left)
        tryCompare(page, "tab", "recent")

        // The recent calls are one stop; Up and Down move along the rows and
        // stop at either end.
        fake.set(history, "calls", [
            { id: "r0", number: "+919800000010", status: "completed", type: "outbound" },
            { id: "r1", number: "+919800000011", status: "completed", type: "outbound" },
            { id: "r2", number: "+919800000012", status: "completed", type: "outbound" }])
        const list = findChild(page, "recentList")
        tryCompare(list, "count", 3)
        waitForRendering(page)
        const rowFocus = i => list.itemAtIndex(i) && list.itemAtIndex(i).focusKey.activeFocus // qmllint disable
        list.itemAtIndex(0).focusKey.forceActiveFocus(Qt.TabFocusReason) // qmllint disable
        const rowMoves = [[Qt.Key_Down, 1], [Qt.Key_Down, 2], [Qt.Key_Down, 2], [Qt.Key_Up, 1],
                          [Qt.Key_Up, 0], [Qt.Key_Up, 0]]
        for (const [key, index] of rowMoves) {
            keyClick(key)
            tryVerify(() => rowFocus(index), 1000, "row " + index)
            compare(list.currentIndex, index)
        }

        const five = findChild(page, "key_5")
        five.forceActiveFocus(Qt.TabFocusReason)
        const moves = [[Qt.Key_Up, "key_2"], [Qt.Key_Left, "key_1"], [Qt.Key_Left, "key_1"],
                       [Qt.Key_Down, "key_4"], [Qt.Key_Down, "key_7"], [Qt.Key_Down, "key_*"],
                       [Qt.Key_Right, "key_0"], [Qt.Key_Right, "key_#"], [Qt.Key_Right, "key_#"]]
        for (const [key, name] of moves) {
            keyClick(key)
            tryVerify(() => findChild(page, name).activeFocus, 1000, name)
        }
        // Space on a key types it and the key keeps the focus for the next.
        keyClick(Qt.Key_Space)
        tryCompare(page, "number", "#")
        verify(findChild(page, "key_#").activeFocus)
    }

    // The ringing overlay takes the focus and keeps Tab inside; nothing
    // beneath it takes keys.
    function test_overlayTrapsTheFocus() {
        signedIn()
        const page = el("dialerScreen")
        findChild(page, "key_4").forceActiveFocus(Qt.TabFocusReason)
        fake.set(incoming, "callerNumber", "+919822213579")
        fake.set(incoming, "count", 1)
        const overlay = el("incomingLoader")
        tryVerify(() => overlay.item !== null)
        const accept = findChild(overlay.item, "acceptBtn")
        tryVerify(() => accept.activeFocus)
        verify(accept.visualFocus)
        // The layer is dark in the light mode too: the ring takes the dark
        // mode's colour there.
        verify(!Theme.dark)
        const ring = findChild(accept, "focusRing")
        verify(ring.visible)
        verify(Qt.colorEqual(ring.border.color, Branding.brandLightDark), String(ring.border.color))
        compare(walk(accept, 4, true), ["rejectBtn", "acceptBtn", "rejectBtn", "acceptBtn"])
        compare(walk(accept, 2, false), ["rejectBtn", "acceptBtn"])
        verify(!el("shell").enabled)
        // Space on the focused Accept answers (once the agent has seen it
        // ring); the hidden number is untouched.
        const before = page.number
        later()
        keyClick(Qt.Key_Space)
        compare(fake.count(incoming, "accept"), 1)
        compare(page.number, before)

        fake.set(incoming, "count", 0)
        tryVerify(() => findChild(page, "numberField").activeFocus)
        verify(el("shell").enabled)
    }

    function queue(calls) {
        fake.set(incoming, "incomingCalls", calls)
        fake.set(incoming, "count", calls.length)
        if (calls.length > 0) {
            fake.set(incoming, "callerNumber", calls[0].number)
            fake.set(incoming, "callerName", calls[0].name)
        }
    }
    function focusedAcceptOf(overlay) {
        const f = win.activeFocusItem
        if (!f || f.objectName !== "rowAccept" || !inside(f, overlay))
            return ""
        for (let p = f; p; p = p.parent) {
            if (p.objectName.startsWith("qrow_"))
                return findChild(p, "rowNumber").text
        }
        return ""
    }

    // The layer opens on a queue (or a single call becomes one): the first
    // row's Accept takes the keyboard focus, also when the rows are laid out
    // after the layer first asks for it; Tab stays among the row buttons.
    function test_overlayQueueTakesTheFocus_data() {
        return [
            { tag: "opens with two calls", first: [{ callId: "a", number: "+911", name: "" },
                                                   { callId: "b", number: "+912", name: "" }] },
            { tag: "opens with twelve calls", first: Array.from({ length: 12 }, (_, i) =>
                ({ callId: "c" + i, number: "+91" + (100 + i), name: "" })) },
            { tag: "a second call joins", first: [{ callId: "a", number: "+911", name: "" }],
              then: [{ callId: "a", number: "+911", name: "" }, { callId: "b", number: "+912", name: "" }] }
        ]
    }
    function test_overlayQueueTakesTheFocus(data) {
        signedIn()
        findChild(el("dialerScreen"), "key_4").forceActiveFocus(Qt.TabFocusReason)
        queue(data.first)
        const overlay = el("incomingLoader")
        tryVerify(() => overlay.item !== null)
        if (data.then) {
            tryVerify(() => findChild(overlay.item, "acceptBtn").activeFocus)
            queue(data.then)
        }
        const want = (data.then || data.first)[0].number
        tryVerify(() => focusedAcceptOf(overlay.item) === want, 3000, "the first row's Accept has the focus")
        verify(win.activeFocusItem.visualFocus, "a focus ring shows")
        const stops = walk(win.activeFocusItem, 6, true).concat(walk(win.activeFocusItem, 6, false))
        for (const s of stops)
            verify(s === "rowAccept" || s === "rowReject", s)
        // Space answers the first call, once the agent has seen it ring.
        later()
        keyClick(Qt.Key_Space)
        compare(fake.calls(incoming).filter(c => c.name === "accept").map(c => c.args[0]),
                [(data.then || data.first)[0].callId])
    }

    // Declining the first row from the keyboard hands the focus to the
    // Accept of the row that moves up.
    function test_overlayQueueFocusFollowsTheTop() {
        signedIn()
        const calls = [{ callId: "a", number: "+911", name: "" }, { callId: "b", number: "+912", name: "" },
                       { callId: "c", number: "+913", name: "" }]
        queue(calls)
        const overlay = el("incomingLoader")
        tryVerify(() => overlay.item !== null)
        tryVerify(() => focusedAcceptOf(overlay.item) === "+911", 3000)
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        compare(win.activeFocusItem.objectName, "rowReject")
        later()
        keyClick(Qt.Key_Space)
        compare(fake.calls(incoming).filter(c => c.name === "reject").map(c => c.args[0]), ["a"])
        queue(calls.slice(1))
        tryVerify(() => focusedAcceptOf(overlay.item) === "+912", 3000, "the new first row's Accept has the focus")
    }

    // Popups: the focus goes in when they open and Tab stays inside.
    function test_popupsKeepTheFocus_data() {
        return [{ tag: "settings", popup: "deviceSettings" }, { tag: "sign out", popup: "logoutConfirm" }]
    }
    function test_popupsKeepTheFocus(data) {
        signedIn()
        const p = el(data.popup)
        p.open()
        tryVerify(() => p.opened)
        tryVerify(() => win.activeFocusItem && inside(win.activeFocusItem, p.contentItem.parent))
        let it = win.activeFocusItem
        for (let i = 0; i < 40; ++i) {
            it = it.nextItemInFocusChain(true)
            verify(inside(it, p.contentItem.parent), label(it) + " is outside the popup")
        }
        keyClick(Qt.Key_Escape)
        tryVerify(() => !p.visible)
    }

    // What is on top gets the keys. A call rings with a popup open: the
    // popup closes first (it would hide the call), then Accept takes the
    // focus, and Return answers the call the agent sees.
    function test_ringingClosesOpenPopups_data() {
        return [
            { tag: "settings", find: () => el("deviceSettings") },
            { tag: "sign out", find: () => el("logoutConfirm") },
            { tag: "presence", find: () => findChild(el("headerPresence"), "presencePopup") },
            { tag: "agents", find: () => findChild(el("dialerScreen"), "agentPopup") },
            { tag: "from number", find: () => findChild(el("dialerScreen"), "tokenCombo").popup },
            { tag: "microphone in the settings", within: "deviceSettings",
              find: () => findChild(el("deviceSettings").contentItem, "deviceCombo").popup }
        ]
    }
    function test_ringingClosesOpenPopups(data) {
        fake.set(dialer, "tokens", [{ id: "t1", name: "+91 80 1234 5678" }])
        fake.set(dialer, "loadingTokens", false)
        fake.setReturn(store, "lastTokenId", "t1")
        fake.setReturn(store, "lastCalledNumber", "+919876501234")
        signedIn()
        const outer = data.within ? el(data.within) : null
        if (outer) {
            outer.open()
            tryVerify(() => outer.opened)
        }
        const p = data.find()
        p.open()
        tryVerify(() => p.opened)
        if (!inside(win.activeFocusItem, p.contentItem.parent))
            p.contentItem.forceActiveFocus()

        fake.set(incoming, "callerNumber", "+919822213579")
        fake.set(incoming, "count", 1)
        const overlay = el("incomingLoader")
        tryVerify(() => overlay.item !== null)
        tryVerify(() => !p.visible, 3000, "the popup closed")
        if (outer)
            tryVerify(() => !outer.visible, 3000, "the popup around it closed")
        const accept = findChild(overlay.item, "acceptBtn")
        tryVerify(() => accept.activeFocus, 3000, "Accept has the focus")
        later()     // the agent has seen it ring
        keyClick(Qt.Key_Space)
        compare(fake.count(incoming, "accept"), 1)
        compare(fake.count(call, "dial"), 0)
    }

    // A popup opened while the call rings opens above the layer and keeps
    // the keys: Escape closes it, and Accept has the keys again.
    function test_popupOverTheRingingLayerKeepsTheKeys() {
        signedIn()
        fake.set(incoming, "callerNumber", "+919822213579")
        fake.set(incoming, "count", 1)
        const overlay = el("incomingLoader")
        tryVerify(() => overlay.item !== null)
        const accept = findChild(overlay.item, "acceptBtn")
        tryVerify(() => accept.activeFocus)
        const p = el("deviceSettings")
        p.open()
        tryVerify(() => p.opened)
        tryVerify(() => inside(win.activeFocusItem, p.contentItem.parent))
        wait(50)
        verify(inside(win.activeFocusItem, p.contentItem.parent), label(win.activeFocusItem) + " took the keys")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !p.visible)
        tryVerify(() => accept.activeFocus, 3000, "Accept has the keys again")
        compare(fake.count(incoming, "accept"), 0)
    }

    // A call that starts by itself (answered at once in "available") with a
    // popup open: the popup closes and End takes the keys.
    function test_callStartingByItselfClosesPopups_data() {
        return [{ tag: "presence", find: () => findChild(el("headerPresence"), "presencePopup") },
                { tag: "settings", find: () => el("deviceSettings") }]
    }
    function test_callStartingByItselfClosesPopups(data) {
        signedIn()
        const p = data.find()
        p.open()
        tryVerify(() => p.opened)
        fake.set(call, "state", "ringing")
        tryVerify(() => !p.visible, 3000, "the popup closed")
        const heading = findChild(el("inCallLoader").item, "callHeading")
        tryVerify(() => heading.activeFocus, 3000, "the call's heading has the keys")
    }

    // A page that is not shown never holds the keys.
    function typeIntoNowhere(page) {
        const before = findChild(page, "numberField").text
        keyClick(Qt.Key_5)
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "dial"), 0)
        compare(findChild(page, "numberField").text, before)
    }
    function test_hiddenPagesHoldNoKeys_data() {
        return [
            // A call back from History and Done: the dialer page is made
            // afresh while History is shown.
            { tag: "dialer made under History", view: "history", remake: "call" },
            // Dialling allowed again (a presence change) while Profile is shown.
            { tag: "dialer made under Profile", view: "profile", remake: "presence" },
            // The number field had the keys; another page is chosen.
            { tag: "History chosen from the dialer", view: "history" },
            { tag: "Contacts chosen from the dialer", view: "contacts" }
        ]
    }
    function test_hiddenPagesHoldNoKeys(data) {
        fake.set(dialer, "tokens", [{ id: "t1", name: "+91 80 1234 5678" }])
        fake.set(dialer, "loadingTokens", false)
        fake.setReturn(store, "lastTokenId", "t1")
        fake.setReturn(store, "lastCalledNumber", "+919876501234")
        signedIn()
        const loader = el("dialerLoader")
        tryVerify(() => findChild(loader.item, "numberField").activeFocus)
        win.navigate(data.view, false)
        if (data.remake === "call") {
            fake.set(call, "state", "connecting")
            fake.set(call, "state", "completed")
            fake.set(call, "state", "idle")
        } else if (data.remake === "presence") {
            fake.update(availability, { canDial: false, isAvailable: false, isAdmin: false })
            verify(!loader.active)
            fake.update(availability, { canDial: true, isAvailable: true })
        }
        verify(loader.active)
        wait(50)
        verify(!inside(win.activeFocusItem, loader), label(win.activeFocusItem) + " of the hidden dialer page has the keys")
        typeIntoNowhere(loader.item)
        // Back on the dialer the number field takes the keys.
        win.navigate("dialer", false)
        tryVerify(() => findChild(loader.item, "numberField").activeFocus, 3000, "the number field has the keys")
    }

    // After Call and Accept the keys rest on the call's heading, which
    // does nothing with Space, Return or a letter; Tab goes on to the call's
    // controls, End first while the call is set up. When the call ends, on
    // the wrap-up's heading; back in "idle", in the new number field.
    function test_callPageTakesTheKeys_data() {
        return [{ tag: "after Call" }, { tag: "after Accept", inbound: true }]
    }
    function test_callPageTakesTheKeys(data) {
        signedIn()
        findChild(el("dialerScreen"), "numberField").text = "9876500999"
        if (data.inbound) {
            fake.set(incoming, "callerNumber", "+919822213579")
            fake.set(incoming, "count", 1)
            tryVerify(() => el("incomingLoader").item !== null)
            tryVerify(() => findChild(el("incomingLoader").item, "acceptBtn").activeFocus)
            later()
            keyClick(Qt.Key_Space)
            compare(fake.count(incoming, "accept"), 1)
            fake.set(incoming, "count", 0)          // the accepted call leaves the queue
        }
        fake.update(call, { state: "connecting", number: "+919822213579" })
        const page = el("inCallLoader").item
        const heading = findChild(page, "callHeading")
        tryVerify(() => heading.activeFocus, 3000, "the call's heading has the keys")
        compare(heading.Accessible.role, Accessible.Heading)
        compare(heading.Accessible.name, "+919822213579, Connecting…")
        verify(findChild(heading.parent.parent, "focusRing").visible, "the heading shows where the keys are")
        for (const key of [Qt.Key_Space, Qt.Key_Return, Qt.Key_Enter, Qt.Key_A, Qt.Key_5])
            keyClick(key)
        compare(fake.calls(call).map(c => c.name), [])
        verify(heading.activeFocus)
        // While the call is set up End is the only control to reach.
        compare(walk(heading, 1, true), ["endBtn_button"])
        fake.set(call, "state", "in-progress")
        verify(heading.activeFocus, "the heading keeps the keys as the call goes on")
        compare(heading.Accessible.name, "+919822213579, in progress")
        compare(walk(heading, 4, true), ["muteBtn_button", "holdBtn_button", "mergeBtn_button", "endBtn_button"])
        // Tab to End, Return ends the call: within the moment after the
        // page came up the Return is held, after it the agent's own.
        for (let i = 0; i < 4; ++i)
            keyClick(Qt.Key_Tab)
        compare(win.activeFocusItem.objectName, "endBtn_button")
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "hangup"), 0)
        later()
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "hangup"), 1)

        fake.update(call, { state: "completed", endReason: "Completed" })
        const banner = findChild(page, "endBanner")
        tryVerify(() => banner.activeFocus, 3000, "the wrap-up's heading has the keys")
        compare(banner.Accessible.name, "Completed")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(fake.calls(call).map(c => c.name), ["hangup"])
        fake.set(call, "state", "idle")
        tryVerify(() => findChild(el("dialerScreen"), "numberField").activeFocus, 3000)
    }

    // While the profile page is drawn over a call, the call does not take
    // the keys beneath it, also when the call moves on; back on the call it
    // does.
    function test_callUnderProfileTakesNoKeys() {
        signedIn()
        fake.set(call, "state", "ringing")
        const heading = findChild(el("inCallLoader").item, "callHeading")
        tryVerify(() => heading.activeFocus, 3000, "the call's heading has the keys")
        win.navigate("profile", false)
        verify(!inside(win.activeFocusItem, el("inCallLoader")), "the call kept the keys under the profile page")
        fake.set(call, "state", "in-progress")
        verify(!inside(win.activeFocusItem, el("inCallLoader")), "the call took the keys under the profile page")
        win.navigate("dialer", false)
        tryVerify(() => heading.activeFocus, 3000, "the call's heading has the keys again")
    }

    // Every popup is a named node of the accessibility tree.
    function test_popupsAreNamed_data() {
        return [
            { tag: "settings", find: () => el("deviceSettings"), name: "Settings" },
            { tag: "sign out", find: () => el("logoutConfirm"), name: "Sign out?" },
            { tag: "presence", find: () => findChild(el("headerPresence"), "presencePopup"), name: "Presence" },
            { tag: "agents", find: () => findChild(el("dialerScreen"), "agentPopup"), name: "AI agents" },
            { tag: "from number", find: () => findChild(el("dialerScreen"), "tokenCombo").popup,
              name: "From Number" },
            { tag: "microphone", find: () => findChild(el("deviceSettings").contentItem, "deviceCombo").popup,
              name: "Microphone", within: "deviceSettings" }
        ]
    }
    function test_popupsAreNamed(data) {
        fake.set(dialer, "tokens", [{ id: "t1", name: "+91 80 1234 5678" }])
        signedIn()
        if (data.within) {
            el(data.within).open()
            tryVerify(() => el(data.within).opened)
        }
        const p = data.find()
        verify(p, data.tag)
        p.open()
        tryVerify(() => p.opened)
        const item = p.contentItem.parent
        compare(item.Accessible.name, data.name)
        p.close()
        tryVerify(() => !p.visible)
    }

    // The Tab order of the settings popup, the profile, the Calls page and
    // the layers of the shell (update banner, offline card), forward and
    // back, from the first stop of each: popup -> its close button, page ->
    // the header's first button.
    readonly property var settingsStops: ["closeButton", "presenceToggle", "deviceCombo", "deviceCombo",
                                          "tonesSwitch", "wrapupMinus", "wrapupPlus", "inboundHeader"]
    readonly property var headerOff: ["menuBtn", "headerPresence", "reloadBtn", "themeBtn", "settingsBtn",
                                      "accountBtn"]
    function test_tabOrderTables_data() {
        return [
            { tag: "settings", popup: true, order: settingsStops },
            // An inbound number with an agent offers Unassign, not its switch.
            { tag: "settings, inbound open", popup: true, inbound: true,
              order: settingsStops.concat(["inboundSwitch", "unassignButton"]) },
            { tag: "profile", view: "profile", order: headerOff.concat(["updBtn", "signOutBtn"]) },
            { tag: "profile, update offered", view: "profile", update: true,
              order: headerOff.concat(["updateBtn", "dismissBtn", "dlBtn", "signOutBtn"]) },
            { tag: "calls", view: "analytics", order: headerOff.concat(["period_week", "refreshButton"]) },
            { tag: "call summary", view: "totals", order: headerOff.concat(["sumRefresh"]) },
            { tag: "transfers", view: "transfers", order: headerOff.concat(["trRefresh"]) },
            { tag: "offline", view: "dialer", offline: true, order: header.concat(["goOnlineBtn"]) },
            { tag: "dialer under the update banner", view: "dialer", update: true,
              order: header.concat(["updateBtn", "dismissBtn", "tab_recent", "viewAllBtn", "mode_manual", "recheck",
                                    "numberField"], keys, ["Keypad"]) }
        ]
    }
    function test_tabOrderTables(data) {
        fake.set(dialer, "inboundNumbers", [{ id: "n1", number: "+91801", enabled: true, hasAgent: false },
                                            { id: "n2", number: "+91802", enabled: false, hasAgent: true }])
        signedIn()
        if (data.update)
            fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.5.0" })
        if (data.offline)
            fake.update(availability, { canDial: false, isAvailable: false })
        let first = el("menuBtn")
        if (data.popup) {
            const p = el("deviceSettings")
            p.open()
            tryVerify(() => p.opened)
            if (data.inbound)
                p.toggleInbound()
            first = findChild(p.contentItem, "closeButton")
        } else {
            win.navigate(data.view, false)
            const loader = { profile: "profileLoader", analytics: "analyticsLoader", totals: "summaryLoader",
                             transfers: "transfersLoader" }[data.view]
            if (loader) {
                tryVerify(() => el(loader).item !== null)
                tryCompare(el(loader), "opacity", 1)
            }
        }
        waitForRendering(win.contentItem)
        compare([label(first)].concat(round(first, true)), data.order)
        compare([label(first)].concat(round(first, false).reverse()), data.order)
    }

    // The Calls page's period switch: one stop, the arrows move to the
    // other period and choose it; the focus ring shows.
    function test_periodSwitchKeys() {
        signedIn()
        win.navigate("analytics", false)
        tryVerify(() => el("analyticsLoader").item !== null)
        tryCompare(el("analyticsLoader"), "opacity", 1)
        const page = el("analyticsLoader").item
        const week = findChild(page, "period_week"), month = findChild(page, "period_month")
        const ring = findChild(findChild(page, "periodSwitch"), "focusRing")
        // Clicks choose without a ring.
        mouseClick(month)
        compare(analytics.range, "month")
        mouseClick(week)
        verify(!ring.visible)
        week.forceActiveFocus(Qt.TabFocusReason)
        verify(week.activeFocus)
        verify(ring.visible)
        keyClick(Qt.Key_Right)
        tryVerify(() => month.activeFocus)
        compare(analytics.range, "month")
        verify(month.checked && !week.checked)
        verify(ring.visible)
        compare(month.nextItemInFocusChain(true).objectName, "refreshButton")
        keyClick(Qt.Key_Left)
        tryVerify(() => week.activeFocus)
        compare(analytics.range, "week")
        keyClick(Qt.Key_Space)
        compare(fake.count(analytics, "write:range"), 4, "Space on the chosen period writes nothing")
    }

    // The settings popup: presence and "Set inbound" are stops of their own,
    // after the close button, in reading order.
    function test_settingsOrder() {
        signedIn()
        const p = el("deviceSettings")
        p.open()
        tryVerify(() => p.opened)
        const close = findChild(p.contentItem, "closeButton")
        const stops = walk(close, 9, true)
        compare(stops.slice(0, 3), ["presenceToggle", "deviceCombo", "deviceCombo"])
        verify(stops.indexOf("inboundHeader") > stops.indexOf("wrapupPlus"), String(stops))
    }

    // Profile: Sign out is reached.
    function test_profileReachesSignOut() {
        signedIn()
        win.navigate("profile", false)
        tryCompare(el("profileLoader"), "opacity", 1)
        const stops = round(el("menuBtn"), true)
        verify(stops.indexOf("signOutBtn") > stops.indexOf("accountBtn"), String(stops))
    }

    // The ring shows for focus from the keyboard, not after a click.
    function test_focusRingOnlyForKeyboardFocus_data() {
        return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
    }
    function test_focusRingOnlyForKeyboardFocus(data) {
        signedIn()
        Theme.dark = data.dark
        // A click focuses the reload button, without a ring.
        const reload = el("reloadBtn")
        const ring = findChild(reload, "focusRing")
        verify(ring)
        mouseClick(reload)
        compare(fake.count(app, "hardReload"), 1)
        verify(reload.activeFocus)
        verify(!ring.visible)
        el("menuBtn").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        tryVerify(() => el("fromNumberArea").activeFocus)
        verify(findChild(el("fromNumberArea").parent, "focusRing").visible)
        reload.forceActiveFocus(Qt.TabFocusReason)
        verify(ring.visible)
        verify(ring.border.width >= 2)
        verify(!Qt.colorEqual(ring.border.color, Theme.bg))
    }

    // ---- A press meant for one thing acts on nothing the window brought up ----

    function callNames() { return fake.calls(call).map(c => c.name) }
    function dialerReady(lastNumber) {
        fake.set(dialer, "tokens", [{ id: "t1", name: "+91 80 1234 5678" }])
        fake.set(dialer, "loadingTokens", false)
        fake.setReturn(store, "lastTokenId", "t1")
        fake.setReturn(store, "lastCalledNumber", lastNumber || "")
    }
    function numberField() { return findChild(el("dialerLoader").item, "numberField") }

    // Return pressed twice to dial (a key bounce, or a second press because
    // nothing seemed to happen): one call is placed and goes on.
    function test_returnTwiceDialsOnce() {
        dialerReady("+919876501234")
        signedIn()
        tryVerify(() => numberField().activeFocus)
        later(5000)                                   // the agent has been on the page
        keyClick(Qt.Key_Return)
        compare(fake.allArgs(call, "dial").map(a => a[0]), ["+919876501234"])
        fake.update(call, { state: "connecting", number: "+919876501234" })
        later(120)
        keyClick(Qt.Key_Return)
        later(300)
        keyClick(Qt.Key_Space)
        compare(callNames(), ["dial"])
        verify(findChild(el("inCallLoader").item, "callHeading").activeFocus)
    }

    // The ringing layer comes up under the agent's hands: for a moment its
    // Accept takes no Space or Return. Space twice on Accept answers one
    // call, which goes on.
    function test_acceptTakesNoKeyAtFirstAndOnePressAnswers() {
        signedIn()
        fake.set(incoming, "callerNumber", "+919822213579")
        fake.set(incoming, "count", 1)
        tryVerify(() => el("incomingLoader").item !== null)
        const accept = findChild(el("incomingLoader").item, "acceptBtn")
        tryVerify(() => accept.activeFocus)
        later(300)                                    // a Return meant for the dialer
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(fake.count(incoming, "accept"), 0)
        later(700)
        keyClick(Qt.Key_Space)
        compare(fake.count(incoming, "accept"), 1)
        // Answered: the layer goes, the call's page comes.
        fake.set(incoming, "count", 0)
        fake.update(call, { state: "connecting", number: "+919822213579" })
        later(120)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(callNames(), [])
        compare(fake.count(incoming, "accept"), 1)
    }

    // Return pressed twice on Done: the dialer page comes back with the last
    // number in its field, which takes no Return for a moment. The agent's
    // own Return after it dials.
    function test_returnTwiceOnDoneRedialsNothing() {
        dialerReady("+919876501234")
        signedIn()
        fake.update(call, { state: "in-progress", number: "+919876501234" })
        tryVerify(() => findChild(el("inCallLoader").item, "callHeading").activeFocus)
        fake.update(call, { endReason: "Completed", state: "completed" })
        const done = findChild(el("inCallLoader").item, "doneBtn")
        tryVerify(() => findChild(el("inCallLoader").item, "endBanner").activeFocus)
        later(3000)
        done.forceActiveFocus(Qt.TabFocusReason)      // reached by Tab
        keyClick(Qt.Key_Return)
        compare(callNames().slice(-2), ["saveCollectedData", "finishWrapup"])
        fake.set(call, "state", "idle")
        tryVerify(() => numberField() && numberField().activeFocus)
        compare(numberField().text, "+919876501234")
        later(120)
        keyClick(Qt.Key_Return)
        later(500)
        keyClick(Qt.Key_Enter)
        compare(fake.count(call, "dial"), 0)
        // A digit is the agent's own work: it takes the place of the number
        // shown, and the Return after it dials at once.
        keyClick(Qt.Key_5)
        compare(numberField().text, "5")
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "dial"), 1)
        compare(fake.args(call, "dial")[0], "+915")
    }

    // Return pressed twice, or a double-click, on "Verify & Sign In": the
    // dialer page that comes up dials nothing and types nothing.
    function test_signingInDialsAndTypesNothing() {
        dialerReady("+919876501234")
        win = createTemporaryObject(mainComp, testCase)
        tryCompare(win, "width", 1100)
        win.requestActivate()
        tryVerify(() => win.active)
        fake.set(app, "loggedIn", true)               // the code was right
        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
        tryVerify(() => numberField() && numberField().activeFocus)
        tryCompare(el("dialerLoader"), "opacity", 1)
        later(400)
        keyClick(Qt.Key_Return)
        compare(fake.count(call, "dial"), 0)

        // The second half of a double-click: the pointer rests where Verify
        // was, and key 7 of the page that came up lies there.
        let seven = findChild(el("dialerLoader").item, "key_7")
        const spot = seven.mapToItem(win.contentItem, seven.width / 2, seven.height / 2)
        fake.set(app, "loggedIn", false)
        fake.set(availability, "loading", true)
        tryVerify(() => !el("dialerLoader").active)
        mouseMove(win.contentItem, spot.x, spot.y)
        later(3000)
        fake.set(app, "loggedIn", true)
        fake.set(availability, "loading", false)
        tryVerify(() => numberField() && numberField().activeFocus)
        tryCompare(el("dialerLoader"), "opacity", 1)
        waitForRendering(win.contentItem)
        seven = findChild(el("dialerLoader").item, "key_7")
        verify(seven.contains(seven.mapFromItem(win.contentItem, spot.x, spot.y)), "key 7 lies under the pointer")
        later(120)
        mouseClick(win.contentItem, spot.x, spot.y)
        later(500)
        mouseDoubleClickSequence(win.contentItem, spot.x, spot.y)
        compare(numberField().text, "+919876501234")
        // Aimed at key 7 (the pointer moved onto it): it acts, in place of
        // the number shown.
        mouseMove(win.contentItem, spot.x + 30, spot.y + 30)
        mouseClick(seven)
        compare(numberField().text, "7")
    }

    // The code sent by Return in its last cell, the agent types the first
    // customer's number while it is checked, there or on as the dialer page
    // comes up, and Return. The last cell keeps the keys and takes none of
    // it; the number reaches the page's field whole, and the Return places
    // the call with it, also when the account's caller lines come in after
    // the page. A part of the number is never dialled.
    function test_numberTypedWhileTheCodeIsChecked_data() {
        return [
            { tag: "all of it while checked", during: "9811180008\n", after: "", lines: true },
            { tag: "the rest as the page comes", during: "98111", after: "80008\n", lines: true },
            { tag: "caller lines after the page", during: "9811180008\n", after: "", lines: false },
        ]
    }
    function test_numberTypedWhileTheCodeIsChecked(data) {
        dialerReady("+919876501234")
        if (!data.lines)
            fake.update(dialer, { tokens: [], loadingTokens: true })
        win = createTemporaryObject(mainComp, testCase)
        tryCompare(win, "width", 1100)
        win.requestActivate()
        tryVerify(() => win.active)
        const login = el("signInGate").item
        auth.otpSent()
        const last = findChild(login, "otp5")
        tryVerify(() => findChild(login, "otp0").activeFocus)
        later()
        const typeOn = (text) => {
            for (const c of text) {
                later(115)
                keyClick(c === "\n" ? Qt.Key_Return : c)
            }
        }
        typeOn("123456\n")
        compare(fake.allArgs(auth, "verifyOtp").map(a => a[1]), ["123456"])
        fake.set(auth, "busy", true)
        typeOn(data.during)
        verify(last.activeFocus)
        compare(last.text, "6")
        compare(fake.count(auth, "verifyOtp"), 1)
        // The code was right: signed in, the dialer page comes up.
        fake.set(auth, "busy", false)
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
        typeOn(data.after)
        // The number whole in the field (as dialled, once it is).
        tryVerify(() => numberField() && /^(\+91)?9811180008$/.test(numberField().text))
        if (!data.lines) {
            compare(fake.count(call, "dial"), 0)
            fake.update(dialer, { tokens: [{ id: "t1", name: "+91 80 1234 5678" }], loadingTokens: false })
        }
        compare(fake.allArgs(call, "dial").map(a => a[0]), ["+919811180008"])
    }

    // In "available" a call answers itself while the agent types into the
    // contacts search. What the agent types on reaches the call's heading,
    // which does nothing: no hang-up, no disposition, no hold of the
    // wrap-up, also once the call has ended.
    function test_typingOnAsACallAnswersItself() {
        signedIn()
        win.navigate("contacts", false)
        tryVerify(() => el("contactsLoader").item !== null)
        tryCompare(el("contactsLoader"), "opacity", 1)
        const search = findChild(el("contactsLoader").item, "searchField")
        later(2000)
        mouseClick(search)
        verify(search.activeFocus)
        for (const c of "Mee")
            keyClick(c)
        compare(search.text, "Mee")
        fake.set(dialer, "dispositions", [
            { key: "sale", label: "Sale closed", color: "", icon: "", isDefault: false, children: [] }])
        fake.update(call, { state: "connecting", number: "+919822213579" })
        const typeOn = (text) => {
            for (const c of text) {
                later(190)
                keyClick(c === " " ? Qt.Key_Space : c)
            }
            keyClick(Qt.Key_Return)
        }
        typeOn("ra Iy")
        fake.set(call, "state", "in-progress")
        typeOn("er ")
        compare(callNames(), [])
        compare(search.text, "Mee")
        verify(findChild(el("inCallLoader").item, "callHeading").activeFocus)
        // The customer hangs up; the agent still types.
        fake.update(call, { endReason: "Customer disconnected", state: "completed" })
        typeOn(" ok ")
        compare(callNames(), [])
        verify(findChild(el("inCallLoader").item, "endBanner").activeFocus)
    }

    // The ringing layer comes up where the agent was clicking: for a moment
    // its buttons take no click that comes without the pointer having moved
    // (nor, for its first 300 ms, any click); a click aimed at them acts.
    function test_ringingLayerTakesNoClickAtFirst_data() {
        return [
            { tag: "at once", after: 0, rejects: 0 },
            { tag: "unmoved at 500 ms", after: 500, rejects: 0 },
            { tag: "unmoved at 999 ms", after: 999, rejects: 0 },
            { tag: "unmoved at 1000 ms", after: 1000, rejects: 1 },
            { tag: "aimed at 200 ms", after: 200, aimed: true, rejects: 0 },
            { tag: "aimed at 400 ms", after: 400, aimed: true, rejects: 1 },
        ]
    }
    function test_ringingLayerTakesNoClickAtFirst(data) {
        signedIn()
        const ring = (count) => {
            fake.set(incoming, "callerNumber", "+919822213579")
            fake.set(incoming, "count", count)
        }
        ring(1)
        tryVerify(() => el("incomingLoader").item !== null)
        waitForRendering(win.contentItem)
        let decline = findChild(el("incomingLoader").item, "rejectBtn")
        const spot = decline.mapToItem(win.contentItem, decline.width / 2, decline.height / 2)
        ring(0)
        tryVerify(() => !el("incomingLoader").active)
        // The agent clicks there, on the page; the call rings.
        mouseMove(win.contentItem, spot.x, spot.y)
        later(3000)
        ring(1)
        tryVerify(() => el("incomingLoader").item !== null)
        waitForRendering(win.contentItem)
        decline = findChild(el("incomingLoader").item, "rejectBtn")
        verify(decline.contains(decline.mapFromItem(win.contentItem, spot.x, spot.y)))
        later(data.after)
        if (data.aimed)
            mouseMove(win.contentItem, spot.x - 40, spot.y + 40)
        mouseClick(win.contentItem, spot.x, spot.y)
        compare(fake.count(incoming, "reject"), data.rejects)
    }

    // The drawer of a narrow window keeps the keys while it is open, as a
    // popup does: Tab walks its controls only, Space and Return on the
    // drawer itself do nothing, and Escape closes it and gives the keys back
    // to the menu button.
    function test_drawerKeepsTheKeys() {
        signedIn()
        win.width = 880
        tryVerify(() => win.compact)
        const menu = el("menuBtn")
        menu.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        const drawer = el("drawer")
        tryVerify(() => drawer.opened)
        const box = drawer.contentItem.parent
        tryVerify(() => inside(win.activeFocusItem, box), 3000, label(win.activeFocusItem) + " has the keys")
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        verify(drawer.opened)
        compare(win.currentView, "dialer")
        let it = win.activeFocusItem
        for (let i = 0; i < 12; ++i) {
            keyClick(i % 3 === 2 ? Qt.Key_Backtab : Qt.Key_Tab)
            verify(inside(win.activeFocusItem, box), label(win.activeFocusItem) + " behind the drawer took the keys")
        }
        keyClick(Qt.Key_Escape)
        tryVerify(() => !drawer.visible)
        verify(!win.sidebarPinned)
        tryVerify(() => menu.activeFocus, 3000, "the menu button has the keys again")
        // A call that rings closes the drawer, as any popup, and Accept
        // has the keys.
        keyClick(Qt.Key_Return)
        tryVerify(() => drawer.opened)
        fake.set(incoming, "callerNumber", "+919822213579")
        fake.set(incoming, "count", 1)
        tryVerify(() => !drawer.visible, 3000, "the drawer closed for the ringing call")
        verify(!win.sidebarPinned)
        tryVerify(() => findChild(el("incomingLoader").item, "acceptBtn").activeFocus, 3000, "Accept has the keys")
    }
}
