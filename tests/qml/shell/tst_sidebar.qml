import QtQuick
import QtTest
import QuorbaDialer

TestCase {
    id: tc
    name: "Sidebar"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Component {
        id: railComponent
        Sidebar { height: 700 }
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "navigate" }
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function navRow(rail, key) {
        return findChild(rail, "nav_" + key)
    }

    function test_destinations() {
        const rail = createTemporaryObject(railComponent, tc)
        compare(rail.items.map(function (i) { return i.k }), ["dialer", "contacts", "analytics", "settings"])
        compare(rail.items.map(function (i) { return i.label }), ["Dialer", "Contacts", "Calls", "Settings"])
        compare(rail.items.map(function (i) { return i.icon }), ["keypad", "user", "bar-chart", "settings"])
        compare(rail.implicitWidth, 168)
        compare(rail.reservedWidth, 168)
    }

    function test_clicksReportTheirKeyEvenForTheActiveRow() {
        const rail = createTemporaryObject(railComponent, tc)
        const spy = createTemporaryObject(spyComponent, tc, { target: rail })
        for (const key of ["dialer", "contacts", "analytics", "settings", "dialer"])
            mouseClick(navRow(rail, key))
        compare(spy.count, 5)
        compare(spy.signalArguments.map(function (a) { return a[0] }),
                ["dialer", "contacts", "analytics", "settings", "dialer"])
        compare(rail.currentView, "dialer", "the rail does not change the view itself")
        verify(!navRow(rail, "settings").active)
    }

    function test_activeRowFollowsCurrentView_data() {
        return [
            { tag: "dialer", view: "dialer", active: "dialer" },
            { tag: "contacts", view: "contacts", active: "contacts" },
            { tag: "analytics", view: "analytics", active: "analytics" },
            { tag: "history (no row)", view: "history", active: "" },
            { tag: "profile (no row)", view: "profile", active: "" },
        ]
    }

    function test_activeRowFollowsCurrentView(row) {
        const rail = createTemporaryObject(railComponent, tc, { currentView: row.view })
        for (const key of ["dialer", "contacts", "analytics", "settings"]) {
            const r = navRow(rail, key)
            const on = key === row.active
            compare(r.active, on, key)
            tryCompare(findChild(r, "accentBar"), "height", on ? 22 : 0)
            compare(findChild(r, "label").font.weight, on ? Font.DemiBold : Font.Medium)
            verify(Qt.colorEqual(findChild(r, "label").color, on ? Theme.brand : Theme.textDim))
            tryVerify(function () {
                return Qt.colorEqual(findChild(r, "background").color, on ? Theme.brandSoft : "transparent")
            })
        }
    }

    function test_hoverLightsOnlyInactiveRows() {
        const rail = createTemporaryObject(railComponent, tc)
        const contacts = navRow(rail, "contacts")
        waitForRendering(rail)
        mouseMove(contacts, 50, 20)
        tryVerify(function () { return Qt.colorEqual(findChild(contacts, "background").color, Qt.rgba(0, 0, 0, 0.035)) })
        tryVerify(function () { return Qt.colorEqual(findChild(contacts, "icon").color, Theme.text) })
        verify(Qt.colorEqual(findChild(contacts, "label").color, Theme.textDim))
        const dialer = navRow(rail, "dialer")
        mouseMove(dialer, 50, 20)
        tryVerify(function () { return Qt.colorEqual(findChild(dialer, "background").color, Theme.brandSoft) })
        verify(Qt.colorEqual(findChild(dialer, "icon").color, Theme.brand))
    }

    function test_panelColourByMode() {
        const rail = createTemporaryObject(railComponent, tc)
        verify(Qt.colorEqual(rail.children[0].color, "#FFFFFF"))
        Theme.dark = true
        verify(Qt.colorEqual(rail.children[0].color, "#0B0C0F"))
        Theme.dark = false
    }

    function test_statusStripSitsAtTheFoot() {
        const rail = createTemporaryObject(railComponent, tc)
        const strip = findChild(rail, "statusStrip")
        waitForRendering(rail)
        const bottom = strip.mapToItem(rail, 0, strip.height).y
        compare(Math.round(bottom), 700 - 12)
    }

    function test_longLabelIsElided() {
        const rail = createTemporaryObject(railComponent, tc)
        const label = findChild(navRow(rail, "contacts"), "label")
        label.text = "A destination with a very long name indeed"
        verify(label.truncated)
        compare(rail.width, 168)
    }

    function test_wordmarkStaysInsideTheRail() {
        const rail = createTemporaryObject(railComponent, tc)
        waitForRendering(rail)
        const mark = findChild(rail, "wordmark")
        const right = mark.mapToItem(rail, mark.width, 0).x
        verify(right <= 168 - 8, "wordmark ends at " + right)
        verify(mark.children[0].font.pixelSize >= 11)
    }
}
