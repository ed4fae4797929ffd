import QtQuick

Item {
    property bool running: false
    implicitHeight: 2
    Rectangle { anchors.fill: parent; color: Theme.brand; visible: parent.running }
}
