import QtQuick
import QtTest
import QuorbaDialer

// What the tests of the main window share (tst_main*.qml): the window made
// against the fakes, signed in or not, resized and searched, and the press
// guard at its own lengths on a clock the test moves on.
TestCase {
    id: testCase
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
    // Another window, made with these properties.
    function freshMain(props) {
        const made = createTemporaryObject(mainComp, testCase, props)
        verify(made)
        return made
    }
}
