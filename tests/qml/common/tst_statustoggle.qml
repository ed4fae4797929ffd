import QtQuick
import QtTest
import QuorbaDialer

TestCase {
    id: tc
    name: "StatusToggle"
    width: 500
    height: 400
    visible: true
    when: windowShown

    Component {
        id: toggleComponent
        StatusToggle { x: 400; y: 10 }
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "pick" }
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function popupOf(toggle) {
        return findChild(toggle, "presencePopup")
    }

    function openPopup(toggle) {
        mouseClick(toggle)
        tryCompare(popupOf(toggle), "opened", true)
    }

    function row(toggle, mode) {
        return findChild(popupOf(toggle).contentItem, "presenceRow_" + mode)
    }

    function test_pillShowsThePresence_data() {
        return [
            { tag: "available", mode: "available", label: "Available", colour: "green" },
            { tag: "away", mode: "away", label: "Away", colour: "amber" },
            { tag: "dnd", mode: "dnd", label: "Do not disturb", colour: "red" },
            { tag: "unknown text", mode: "", label: "Away", colour: "amber" },
        ]
    }

    function test_pillShowsThePresence(row) {
        const toggle = createTemporaryObject(toggleComponent, tc, { mode: row.mode })
        compare(toggle.cur.label, row.label)
        verify(Qt.colorEqual(toggle.border.color, Theme[row.colour]))
        const c = Theme[row.colour]
        verify(Qt.colorEqual(toggle.color, Qt.rgba(c.r, c.g, c.b, 0.16)))
    }

    // While the service is not reached the pill names no presence: it says
    // the program is connecting, or reconnecting, in a dim colour, and the
    // list still opens.
    function test_pillSaysWhenTheServiceIsNotReached_data() {
        return [
            { tag: "not heard yet", reach: "unknown", label: "Connecting…" },
            { tag: "not reached", reach: "unreached", label: "Reconnecting…" },
        ]
    }

    function test_pillSaysWhenTheServiceIsNotReached(data) {
        const toggle = createTemporaryObject(toggleComponent, tc, { mode: "available", reach: data.reach })
        compare(toggle.cur.label, data.label)
        compare(toggle.Accessible.name, "Presence: " + data.label)
        verify(Qt.colorEqual(toggle.border.color, Theme.textDim))
        openPopup(toggle)
        verify(row(toggle, "available").selected)
        toggle.reach = "reached"
        compare(toggle.cur.label, "Available")
    }

    function test_pickOnlyForAnotherMode() {
        const toggle = createTemporaryObject(toggleComponent, tc, { mode: "away" })
        const spy = createTemporaryObject(spyComponent, tc, { target: toggle })
        openPopup(toggle)
        mouseClick(row(toggle, "away"))
        tryCompare(popupOf(toggle), "visible", false)
        compare(spy.count, 0, "the selected row emits nothing")
        openPopup(toggle)
        mouseClick(row(toggle, "dnd"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "dnd")
        tryCompare(popupOf(toggle), "visible", false)
        compare(toggle.mode, "away", "the pill waits for the host")
    }

    function test_unknownModeLetsEveryRowPick() {
        const toggle = createTemporaryObject(toggleComponent, tc, { mode: "" })
        const spy = createTemporaryObject(spyComponent, tc, { target: toggle })
        openPopup(toggle)
        for (const m of ["available", "away", "dnd"])
            verify(!row(toggle, m).selected)
        mouseClick(row(toggle, "away"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "away")
    }

    function test_escapeAndOutsidePressCloseWithoutSignal() {
        const toggle = createTemporaryObject(toggleComponent, tc)
        const spy = createTemporaryObject(spyComponent, tc, { target: toggle })
        openPopup(toggle)
        keyClick(Qt.Key_Escape)
        tryCompare(popupOf(toggle), "visible", false)
        openPopup(toggle)
        mouseClick(tc, 20, 380)
        tryCompare(popupOf(toggle), "visible", false)
        compare(spy.count, 0)
    }

    function test_updatingDimsAndBlocksThePill() {
        const toggle = createTemporaryObject(toggleComponent, tc, { updating: true })
        compare(toggle.opacity, 0.6)
        mouseClick(toggle)
        verify(!popupOf(toggle).visible)
        toggle.updating = false
        openPopup(toggle)
        toggle.updating = true
        verify(popupOf(toggle).opened, "an open popup stays open")
        const spy = createTemporaryObject(spyComponent, tc, { target: toggle })
        mouseClick(row(toggle, "available"))
        compare(spy.count, 1)
    }

    function test_widthFollowsTheLabel() {
        const away = createTemporaryObject(toggleComponent, tc, { mode: "away" })
        const dnd = createTemporaryObject(toggleComponent, tc, { mode: "dnd" })
        verify(dnd.implicitWidth > away.implicitWidth)
    }
}
