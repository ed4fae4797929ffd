import QtQuick
import QtTest
import QuorbaDialer

// The main window hosts the contacts and profile pages: a chosen contact's
// number goes, normalised, to the dialer (never dialled), and the profile
// page's Sign out goes through the window's confirmation.
TestCase {
    id: testCase
    name: "ContactsProfileHost"
    when: windowShown

    Component { id: mainComp; Main {} }

    function init() {
        fake.reset()
        Theme.dark = false
        pressGuard.reset()
        pressGuard.frozenNow = 1e9
    }
    function cleanup() { pressGuard.frozenNow = NaN }
    function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }

    function makeSignedIn() {
        const win = createTemporaryObject(mainComp, testCase)
        verify(win)
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: true, isAvailable: true })
        waitForRendering(win.contentItem)
        // The agent takes in the window that came up before pressing on.
        later()
        return win
    }
    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }

    function test_contactGoesToTheDialer_data() {
        return [
            { tag: "national number", phone: "098765 43210", normalised: "+919876543210" },
            { tag: "no number", phone: "", normalised: "" },
        ]
    }
    function test_contactGoesToTheDialer(data) {
        const win = makeSignedIn()
        win.navigate("contacts", false)
        const loader = el(win, "contactsLoader")
        tryCompare(loader, "opacity", 1)
        const page = loader.item
        verify(findChild(page, "searchField"), "the page itself, not a placeholder")
        fake.set(dialer, "contacts", [{ name: "Asha", phone: data.phone }])
        waitForRendering(page)
        const list = el(page, "list")
        mouseClick(el(list.itemAtIndex(0), "nameText"))
        compare(fake.allArgs(app, "requestDial"), [[data.normalised]])
        compare(fake.count(call, "dial"), 0)
        compare(win.currentView, "dialer")
    }

    function test_signOutIsConfirmed() {
        const win = makeSignedIn()
        fake.set(call, "state", "in-progress")          // the profile shows whatever the call
        win.navigate("profile", false)
        const loader = el(win, "profileLoader")
        tryCompare(loader, "opacity", 1)
        const dlg = el(win, "logoutConfirm")

        mouseClick(el(loader.item, "signOutBtn"))
        tryVerify(() => dlg.opened)
        mouseClick(findChild(dlg.contentItem, "cancelSignOut"))
        tryVerify(() => !dlg.visible)
        compare(fake.count(app, "signOut"), 0)

        mouseClick(el(loader.item, "signOutBtn"))
        tryVerify(() => dlg.opened)
        mouseClick(findChild(dlg.contentItem, "confirmSignOut"))
        tryVerify(() => !dlg.visible)
        compare(fake.count(app, "signOut"), 1)
    }
}
