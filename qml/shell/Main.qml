import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 420
    height: 720
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: qsTr("Quorbavinth Dialer")
    color: "#f5f7fb"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "assets/logo.svg"
            sourceSize.width: 96
            sourceSize.height: 96
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Quorbavinth Dialer")
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: "#1f2937"
        }
    }
}
