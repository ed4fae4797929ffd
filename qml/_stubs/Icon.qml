import QtQuick

Item {
    property string name
    property real size: 16
    property color color: Theme.text
    implicitWidth: size
    implicitHeight: size
    Rectangle { anchors.fill: parent; anchors.margins: parent.size / 4; radius: width / 2; color: parent.color }
}
