import QtQuick
import QtQuick.Shapes

// A soft radial highlight that follows the pointer across its host control.
// Place it as the last child of the control's background, filling it; it
// never takes a press, a click or a drag.
Item {
    id: root

    property color tint: Qt.rgba(1, 1, 1, 1)
    property real strength: 0.18
    property real spotRadius: Math.max(width, height) * 0.85
    property real cornerRadius: 0
    property bool breathing: false
    property real cx: width / 2
    property real cy: height / 2
    property bool hovered: false

    // The shape exists only while the overlay is in a window: Qt 6.4's
    // software renderer crashes drawing a shape that left its window and came
    // back (a popup closed and opened again).
    Loader {
        anchors.fill: parent
        active: root.Window.window !== null
        sourceComponent: Shape {
            id: layer
            objectName: "layer"
            anchors.fill: parent
            opacity: root.hovered ? root.strength : 0

            Behavior on opacity {
                NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
            }

            ShapePath {
                strokeWidth: -1
                strokeColor: "transparent"
                fillGradient: RadialGradient {
                    centerX: root.cx
                    centerY: root.cy
                    focalX: root.cx
                    focalY: root.cy
                    centerRadius: root.spotRadius
                    focalRadius: 0
                    GradientStop { position: 0.0; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 1.0) }
                    GradientStop { position: 0.55; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.35) }
                    GradientStop { position: 1.0; color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.0) }
                }

                startX: root.cornerRadius
                startY: 0
                PathLine { x: root.width - root.cornerRadius; y: 0 }
                PathArc { x: root.width; y: root.cornerRadius; radiusX: root.cornerRadius; radiusY: root.cornerRadius }
                PathLine { x: root.width; y: root.height - root.cornerRadius }
                PathArc { x: root.width - root.cornerRadius; y: root.height; radiusX: root.cornerRadius; radiusY: root.cornerRadius }
                PathLine { x: root.cornerRadius; y: root.height }
                PathArc { x: 0; y: root.height - root.cornerRadius; radiusX: root.cornerRadius; radiusY: root.cornerRadius }
                PathLine { x: 0; y: root.cornerRadius }
                PathArc { x: root.cornerRadius; y: 0; radiusX: root.cornerRadius; radiusY: root.cornerRadius }
            }

            // Pulses while hovered with breathing on; started afresh at every entry.
            SequentialAnimation {
                id: breath
                objectName: "breath"
                running: root.breathing && root.hovered
                loops: Animation.Infinite
                NumberAnimation {
                    target: layer; property: "opacity"
                    from: root.strength; to: root.strength * 0.65
                    duration: 1100; easing.type: Easing.InOutQuad
                }
                NumberAnimation {
                    target: layer; property: "opacity"
                    from: root.strength * 0.65; to: root.strength
                    duration: 1100; easing.type: Easing.InOutQuad
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onEntered: function () {
            root.hovered = true
            root.cx = mouseX
            root.cy = mouseY
        }
        onPositionChanged: function (mouse) {
            root.cx = mouse.x
            root.cy = mouse.y
        }
        onExited: root.hovered = false
    }
}
