import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

// The focused item inside a scrolling view is brought into sight, the least
// scroll that shows it whole; focus outside the view scrolls nothing, nor
// does a click that gives a control near the view's edge the focus.
TestCase {
    id: testCase
    name: "FocusScroller"
    width: 300; height: 300; visible: true; when: windowShown

    Component {
        id: scene
        Item {
            width: 300; height: 300
            property alias flick: flick
            property alias outside: outside
            Flickable {
                id: flick
                width: 300; height: 200
                contentWidth: 300
                contentHeight: column.height
                Column {
                    id: column
                    Repeater {
                        model: 10
                        Rectangle {
                            objectName: "box" + index
                            required property int index
                            width: 300; height: 60
                            activeFocusOnTab: true
                        }
                    }
                }
                FocusScroller { flickable: flick; margin: 8 }
            }
            Rectangle { id: outside; y: 220; width: 50; height: 50; activeFocusOnTab: true }
        }
    }

    // A button and a field whose lower edges lie 3 px above the view's
    // bottom, within the margin the keyboard focus keeps.
    Component {
        id: edgeScene
        Item {
            width: 300; height: 300
            property alias flick: flick
            Flickable {
                id: flick
                width: 300; height: 200
                contentWidth: 300
                contentHeight: 500
                Rectangle { objectName: "before"; y: 20; width: 100; height: 30; activeFocusOnTab: true }
                Button { objectName: "button"; y: 157; width: 100; height: 40; text: "Go" }
                TextField { objectName: "field"; x: 150; y: 157; width: 100; height: 40 }
                FocusScroller { flickable: flick; margin: 8 }
            }
        }
    }

    function test_click_scrolls_nothing_data() {
        return [ { tag: "button", name: "button" }, { tag: "text field", name: "field" } ]
    }
    function test_click_scrolls_nothing(d) {
        const s = createTemporaryObject(edgeScene, testCase)
        const target = findChild(s, d.name)
        waitForRendering(s)
        mouseClick(target)
        verify(target.activeFocus)
        compare(s.flick.contentY, 0)
        // The same control reached by the keys is kept 8 px clear of the edge.
        findChild(s, "before").forceActiveFocus(Qt.TabFocusReason)
        compare(s.flick.contentY, 0)
        target.forceActiveFocus(Qt.TabFocusReason)
        compare(s.flick.contentY, 157 + 40 + 8 - 200)
    }

    function test_focusedItemIsScrolledIntoView() {
        const s = createTemporaryObject(scene, testCase)
        const flick = s.flick
        compare(flick.contentY, 0)
        // Row 6 spans 360..420: scrolled so that it ends 8 px above the bottom.
        findChild(s, "box6").forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 420 + 8 - 200)
        // Row 5 (300..360) is in sight already: nothing moves.
        findChild(s, "box5").forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 228)
        // Row 1 (60..120) is above: scrolled to 8 px above its top.
        findChild(s, "box1").forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 52)
        // Row 0: never beyond the start.
        findChild(s, "box0").forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 0)
        // The last row: never beyond the end.
        findChild(s, "box9").forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 600 - 200)
        // Focus outside the view leaves it where it is.
        s.outside.forceActiveFocus(Qt.TabFocusReason)
        compare(flick.contentY, 400)
    }
}
