import QtQuick
import QtTest
import QuorbaDialer

// The main window hosts the three analytics pages by their view keys: each is
// made on its first visit (and asks for figures then), kept, and not made
// again on coming back.
TestCase {
    id: testCase
    name: "AnalyticsHost"
    when: windowShown

    Component { id: mainComp; Main {} }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function test_pagesByViewKey_data() {
        return [
            { tag: "analytics", view: "analytics", loader: "analyticsLoader", probe: "period_week" },
            { tag: "totals", view: "totals", loader: "summaryLoader", probe: "sumRefresh" },
            { tag: "transfers", view: "transfers", loader: "transfersLoader", probe: "trRefresh" },
        ]
    }
    function test_pagesByViewKey(data) {
        const win = createTemporaryObject(mainComp, testCase)
        verify(win)
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: true, isAvailable: true })
        const loader = findChild(win, data.loader)
        verify(!loader.active)
        compare(fake.count(analytics, "refresh"), 0)

        win.currentView = data.view
        verify(loader.active)
        tryCompare(loader, "opacity", 1)
        verify(findChild(loader.item, data.probe), "the page itself, not a placeholder")
        compare(fake.count(analytics, "refresh"), 1)

        win.currentView = "dialer"
        tryCompare(loader, "opacity", 0)
        win.currentView = data.view
        tryCompare(loader, "opacity", 1)
        compare(fake.count(analytics, "refresh"), 1, "a kept page does not refresh again")
    }
}
