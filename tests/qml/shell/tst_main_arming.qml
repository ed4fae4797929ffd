import QtQuick
import QtTest
import QuorbaDialer

// Where the main window itself brings something up under a resting pointer
// (the ringing layer going, the shell at sign-in, the sign-in screen after
// a sign-out), a click already on its way, or one with the pointer still
// where it was, acts on nothing; a click after the moment, or one aimed at
// what shows, acts. The guard at its own lengths, on a stopped clock.
TestCase {
    id: testCase
    name: "MainArming"
    when: windowShown

    Component { id: mainComp; Main {} }

    property var win: null

    function init() {
        fake.reset()
        DialDraft.forget()
        pressGuard.reset()
        pressGuard.frozenNow = 1e9
    }
    function cleanup() {
        win = null
        pressGuard.frozenNow = NaN
    }
    // The agent's pause; a whole moment by default.
    function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }

    function el(name) {
        const o = findChild(win, name)
        verify(o, "no " + name)
        return o
    }
    function makeMain() {
        win = createTemporaryObject(mainComp, testCase)
        verify(win)
        tryCompare(win, "width", 1100)
        return win
    }
    function signIn() {
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
        waitForRendering(win.contentItem)
    }
    function signOut() {
        app.signingOut()
        fake.set(app, "loggedIn", false)
        fake.update(availability, { loading: true })
        waitForRendering(win.contentItem)
    }
    // The centre of `item` in the window.
    function centreOf(item) {
        return item.mapToItem(win.contentItem, item.width / 2, item.height / 2)
    }
    // The agent's click at `spot`, `after` ms after the moment (which
    // counts from the first frame that shows what came up): with the
    // pointer where it rested, or aimed (moved there from close by).
    function clickAt(spot, data) {
        waitForRendering(win.contentItem)
        later(data.after)
        if (data.aimed)
            mouseMove(win.contentItem, spot.x + 20, spot.y - 20)
        mouseClick(win.contentItem, spot.x, spot.y)
    }

    function moments_data() {
        return [
            { tag: "unmoved at 100 ms", after: 100, acts: false },
            { tag: "unmoved at 600 ms", after: 600, acts: false },
            { tag: "unmoved at 1000 ms", after: 1000, acts: true },
            { tag: "aimed at 400 ms", after: 400, aimed: true, acts: true },
        ]
    }

    // A call rings over the dialer page; the pointer rests on the ringing
    // layer where the keypad's "5" lies beneath. The caller gives up: the
    // layer goes and the page is back under the pointer.
    function test_ringingLayerGoing_data() { return moments_data() }
    function test_ringingLayerGoing(data) {
        makeMain()
        signIn()
        const loader = el("dialerLoader")
        tryCompare(loader, "opacity", 1)
        const field = findChild(loader.item, "numberField")
        const five = findChild(loader.item, "key_5")
        waitForRendering(win.contentItem)
        const spot = centreOf(five)
        later()

        fake.set(incoming, "count", 1)
        verify(el("incomingLoader").active)
        waitForRendering(win.contentItem)
        mouseMove(win.contentItem, spot.x, spot.y)
        later()
        field.text = ""
        fake.set(incoming, "count", 0)
        verify(!el("incomingLoader").active)
        verify(five.contains(five.mapFromItem(win.contentItem, spot.x, spot.y)), "key 5 under the pointer")
        clickAt(spot, data)
        compare(field.text, data.acts ? "5" : "")
    }

    // The agent verifies their code with the pointer resting where the
    // rail's "Contacts" comes up once they are signed in.
    function test_shellAtSignIn_data() { return moments_data() }
    function test_shellAtSignIn(data) {
        makeMain()
        signIn()
        const contacts = findChild(el("sidebar"), "nav_contacts")
        verify(contacts)
        waitForRendering(win.contentItem)
        const spot = centreOf(contacts)
        later()
        signOut()
        verify(el("signInGate").item)
        mouseMove(win.contentItem, spot.x, spot.y)
        later()

        signIn()
        compare(win.currentView, "dialer")
        verify(contacts.contains(contacts.mapFromItem(win.contentItem, spot.x, spot.y)), "Contacts under the pointer")
        clickAt(spot, data)
        compare(win.currentView, data.acts ? "contacts" : "dialer")
    }

    // The agent signs out with the pointer resting where a control of the
    // sign-in screen comes up: the phone field would take the keys, the
    // country-code box would open its list.
    function test_signInScreenAfterSignOut_data() {
        let rows = []
        for (const target of ["phoneField", "codeBox"]) {
            for (const m of moments_data())
                rows.push(Object.assign({}, m, { tag: target + ", " + m.tag, target: target }))
        }
        return rows
    }
    function test_signInScreenAfterSignOut(data) {
        makeMain()
        const first = findChild(el("signInGate").item, data.target)
        verify(first)
        waitForRendering(win.contentItem)
        const spot = centreOf(first)
        signIn()
        later()
        mouseMove(win.contentItem, spot.x, spot.y)
        later()

        signOut()
        const target = findChild(el("signInGate").item, data.target)
        verify(target)
        verify(target.contains(target.mapFromItem(win.contentItem, spot.x, spot.y)), data.target + " under the pointer")
        clickAt(spot, data)
        if (data.target === "phoneField")
            compare(target.activeFocus, data.acts)
        else
            compare(target.popup.visible, data.acts)
    }
}
