import QtQuick
import QtQuick.Controls.Basic
import QtTest
import QuorbaDialer

// SpotlightOverlay, LoadingBar and VScrollBar.
TestCase {
    id: tc
    name: "Effects"
    width: 400
    height: 400
    visible: true
    when: windowShown

    Component {
        id: spotButton
        Button {
            width: 200
            height: 40
            background: Rectangle {
                radius: 8
                color: "#333333"
                SpotlightOverlay {
                    objectName: "spot"
                    anchors.fill: parent
                    cornerRadius: 8
                }
            }
        }
    }

    // A key-like host: its own mouse area below, the overlay on top of it.
    Component {
        id: spotKey
        Rectangle {
            width: 120
            height: 60
            radius: 10
            color: "#444444"
            property int clicks: 0
            property int releases: 0
            property real dragEndX: -1
            MouseArea {
                anchors.fill: parent
                onClicked: parent.clicks++
                onReleased: parent.releases++
                onPositionChanged: function (mouse) { if (pressed) parent.dragEndX = mouse.x }
            }
            SpotlightOverlay {
                objectName: "spot"
                anchors.fill: parent
                cornerRadius: 10
            }
        }
    }

    Component {
        id: barComponent
        LoadingBar { width: 200 }
    }

    Component {
        id: hiddenPage
        Item {
            visible: false
            width: 200
            height: 20
            LoadingBar { objectName: "bar"; width: 200; running: true }
        }
    }

    Component {
        id: columnWithBar
        Column {
            width: 200
            Rectangle { width: 200; height: 10 }
            LoadingBar { objectName: "bar"; width: 200 }
            Rectangle { objectName: "below"; width: 200; height: 10 }
        }
    }

    Component {
        id: listComponent
        ListView {
            width: 100
            height: 100
            property real rowHeight: 25
            model: 4
            delegate: Rectangle { width: 100; height: ListView.view.rowHeight }
            ScrollBar.vertical: VScrollBar { objectName: "bar" }
        }
    }

    function init() {
        fake.reset()
    }

    // --- SpotlightOverlay ---

    function test_overlayTakesNoClicks() {
        const button = createTemporaryObject(spotButton, tc)
        const clicked = createTemporaryObject(signalSpyComponent, tc, { target: button, signalName: "clicked" })
        const spot = findChild(button, "spot")
        mouseMove(button, 190, 20)
        tryCompare(spot, "hovered", true)
        mouseClick(button, 190, 20)
        compare(clicked.count, 1, "the button got the click through the overlay")
        mouseDrag(button, 20, 20, 50, 0)
        verify(!button.pressed)
    }

    function test_overlayPassesPressReleaseAndDragToItsHost() {
        const key = createTemporaryObject(spotKey, tc)
        mouseMove(key, 60, 30)
        tryCompare(findChild(key, "spot"), "hovered", true)
        mouseClick(key, 60, 30)
        compare(key.clicks, 1)
        compare(key.releases, 1)
        mouseDrag(key, 20, 30, 60, 0)
        verify(key.dragEndX > 40, "the host saw the drag, to " + key.dragEndX)
        compare(key.releases, 2)
    }

    function test_spotStartsCentredAndInvisible() {
        const button = createTemporaryObject(spotButton, tc)
        const spot = findChild(button, "spot")
        compare(spot.cx, 100)
        compare(spot.cy, 20)
        compare(spot.spotRadius, 170)
        compare(findChild(spot, "layer").opacity, 0)
        verify(!spot.hovered)
    }

    function test_spotFollowsThePointerAndStaysWhereItLeft() {
        const button = createTemporaryObject(spotButton, tc, { x: 50, y: 50 })
        const spot = findChild(button, "spot")
        const layer = findChild(spot, "layer")
        mouseMove(button, 195, 20)
        tryCompare(spot, "hovered", true)
        compare(spot.cx, 195)
        compare(spot.cy, 20)
        tryCompare(layer, "opacity", spot.strength)
        mouseMove(button, 30, 10)
        compare(spot.cx, 30)
        compare(spot.cy, 10)
        mouseMove(tc, 5, 5)
        tryCompare(spot, "hovered", false)
        compare(spot.cx, 30, "the spot keeps the point where the pointer left")
        tryCompare(layer, "opacity", 0)
        button.width = 300
        compare(spot.cx, 30, "no re-centring after a resize")
    }

    function test_breathingStaysWithinItsRange() {
        const button = createTemporaryObject(spotButton, tc)
        const spot = findChild(button, "spot")
        spot.breathing = true
        const breath = findChild(spot, "breath")
        verify(!breath.running)
        mouseMove(button, 100, 20)
        tryCompare(spot, "hovered", true)
        verify(breath.running)
        mouseMove(tc, 5, 300)
        tryCompare(spot, "hovered", false)
        verify(!breath.running, "the pulse stops when the pointer leaves")
        tryCompare(findChild(spot, "layer"), "opacity", 0)
    }

    // --- LoadingBar ---

    function test_idleBarShowsNothingAndDoesNotAnimate() {
        const bar = createTemporaryObject(barComponent, tc)
        compare(bar.opacity, 0)
        compare(bar.height, 3)
        compare(bar.implicitHeight, 3)
        verify(!findChild(bar, "sweep").running)
    }

    function test_runningBarSweepsAndStopsWhereItIs() {
        const bar = createTemporaryObject(barComponent, tc)
        const sweep = findChild(bar, "sweep")
        const sliver = findChild(bar, "sliver")
        compare(sliver.width, 84)
        bar.running = true
        verify(sweep.running)
        tryVerify(function () { return sliver.x > -84 }, 3000, "the sliver moves")
        tryCompare(bar, "opacity", 1)
        bar.running = false
        verify(!sweep.running)
        const stoppedAt = sliver.x
        tryCompare(bar, "opacity", 0)
        compare(sliver.x, stoppedAt, "the sliver stands still while the bar fades")
        bar.running = true
        compare(sliver.x, -84, "a new run starts beyond the left edge")
    }

    function test_barInAHiddenPageDoesNotSweep() {
        const page = createTemporaryObject(hiddenPage, tc)
        const bar = findChild(page, "bar")
        verify(!findChild(bar, "sweep").running)
        page.visible = true
        verify(findChild(bar, "sweep").running)
        page.visible = false
        verify(!findChild(bar, "sweep").running)
    }

    function test_idleBarKeepsItsPlaceInALayout() {
        const column = createTemporaryObject(columnWithBar, tc)
        compare(findChild(column, "below").y, 13)
    }

    // --- VScrollBar ---

    function test_scrollBarShowsOnlyWhenContentOverflows() {
        const list = createTemporaryObject(listComponent, tc)
        const bar = findChild(list, "bar")
        compare(bar.size, 1.0)
        compare(bar.policy, ScrollBar.AlwaysOff)
        verify(!bar.visible)
        list.rowHeight = 25.25   // one pixel taller than the view
        tryCompare(bar, "policy", ScrollBar.AlwaysOn)
        verify(bar.visible)
        compare(list.contentY, 0, "shown without any scrolling")
        verify(Qt.colorEqual(bar.contentItem.color, Qt.rgba(1, 1, 1, 0.24)))
        compare(bar.implicitWidth, 10)
        compare(bar.contentItem.implicitWidth, 5)
    }

    function test_pressedHandleTakesTheThemeColour() {
        const list = createTemporaryObject(listComponent, tc, { rowHeight: 50 })
        const bar = findChild(list, "bar")
        tryCompare(bar, "policy", ScrollBar.AlwaysOn)
        bar.hoverEnabled = true   // the style follows the platform's hover hint, off offscreen
        mouseMove(bar, 5, 10)
        tryCompare(bar, "hovered", true)
        tryVerify(function () { return Qt.colorEqual(bar.contentItem.color, Qt.rgba(1, 1, 1, 0.42)) })
        mousePress(bar, 5, 10)
        tryVerify(function () { return Qt.colorEqual(bar.contentItem.color, Theme.textDim) })
        mouseRelease(bar, 5, 10)
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
