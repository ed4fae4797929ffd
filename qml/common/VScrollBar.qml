import QtQuick
import QtQuick.Controls.Basic

// A slim vertical scroll bar that stays visible the whole time its view
// overflows, and shows nothing when everything fits.
ScrollBar {
    id: control

    policy: control.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    implicitWidth: 10
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 5
        radius: width / 2
        color: control.pressed ? Theme.textDim
             : control.hovered ? Qt.rgba(1, 1, 1, 0.42)
             : Qt.rgba(1, 1, 1, 0.24)

        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }
}
