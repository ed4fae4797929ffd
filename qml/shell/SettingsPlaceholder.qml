import QtQuick
import QtQuick.Controls

// Stands in for the settings popup until the device settings are built: the
// same place, size and closing rules, naming what is to come.
Popup {
    id: popup
    width: 380
    modal: true
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 16
        color: Theme.bgTop
        border.width: 1
        border.color: Theme.borderHover
    }
    contentItem: Column {
        spacing: 8
        padding: 12
        Label {
            text: qsTr("Settings")
            color: Theme.text
            font.pixelSize: 18
            font.bold: true
        }
        Label {
            text: qsTr("This page is not part of this build yet.")
            color: Theme.textDim
            font.pixelSize: 13
        }
    }
}
