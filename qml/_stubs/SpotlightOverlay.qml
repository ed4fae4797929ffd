import QtQuick

Item {
    anchors.fill: parent
    property real cornerRadius: 0
    property color tint: "white"
    property real strength: 0.3
    property real spotRadius: 120
    property bool breathing: false
}
