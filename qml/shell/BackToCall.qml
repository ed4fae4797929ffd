import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The way back to the call from a page that does not show it: the profile
// page drawn over the call, or a page the rail named while the call's page
// stays. A click (or Escape, which the window gives it) shows the call
// again. `small` is its look under the title of a compact window: a link
// rather than a pill.
Button {
    id: back

    property bool small: false
    readonly property string label: call.state === "completed" ? qsTr("Back to the wrap-up") : qsTr("Back to the call")

    Accessible.name: label
    Accessible.description: qsTr("Escape")
    hoverEnabled: true
    implicitHeight: small ? 18 : 28
    leftPadding: small ? 0 : 10
    rightPadding: small ? 0 : 12
    topPadding: 0
    bottomPadding: 0

    contentItem: RowLayout {
        spacing: 6
        Icon {
            name: "phone-fill"
            filled: true
            size: back.small ? 11 : 13
            color: Theme.brandLight
        }
        Label {
            objectName: "backToCallText"
            text: back.label
            color: Theme.brandLight
            font.pixelSize: 12
            font.bold: true
            font.underline: back.small && back.hovered
        }
    }
    background: Rectangle {
        visible: !back.small
        radius: 14
        color: Qt.rgba(Theme.brandSoft.r, Theme.brandSoft.g, Theme.brandSoft.b,
                       Theme.brandSoft.a + (back.hovered ? 0.08 : 0))
        border.width: 1
        border.color: Theme.brand
    }
    FocusRing { shown: back.visualFocus; cornerRadius: back.small ? 4 : 14 }
}
