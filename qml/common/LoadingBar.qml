import QtQuick

// A thin indeterminate progress bar: while `running`, a sliver of the tint
// sweeps across a faint track. Idle it is only transparent and keeps its
// place in a layout.
Item {
    id: root

    property bool running: false
    property color tint: Theme.brand
    property int barHeight: 3

    implicitHeight: barHeight
    height: barHeight
    opacity: running ? 1 : 0

    Behavior on opacity {
        NumberAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.05)
    }

    Item {
        id: clipBox
        anchors.fill: parent
        clip: true

        Rectangle {
            id: sliver
            objectName: "sliver"
            x: -width
            width: clipBox.width * 0.42
            height: clipBox.height
            radius: height / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 0.40; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.95) }
                GradientStop { position: 0.60; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.95) }
                GradientStop { position: 1.0; color: "transparent" }
            }
        }
    }

    // Runs only while running and visible; stopping leaves the sliver where
    // it is, starting again begins beyond the left edge.
    NumberAnimation {
        id: sweep
        objectName: "sweep"
        target: sliver
        property: "x"
        from: -sliver.width
        to: clipBox.width
        duration: 1400
        loops: Animation.Infinite
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.easeCurve
        running: root.running && root.visible
    }
}
