import QtQuick
import QtQuick.Controls.Basic

// One headline figure: a tinted icon badge and an upper-case caption, the
// figure in large type, and an optional faint sub-line. Passive: it shows what
// its user binds and takes no input. Its width comes from its user (a grid
// cell); its height from its content.
Rectangle {
    id: tile

    property string label
    property string value: "0"
    property string sub
    property string icon: "phone"
    property color accent: Theme.brandLight

    // A screen reader reads the caption with its figure.
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value
    Accessible.description: sub

    implicitHeight: content.implicitHeight + 28
    radius: Theme.radiusLg
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Row {
            width: parent.width
            spacing: 8

            Rectangle {
                id: badge
                objectName: "badge"
                width: 28
                height: 28
                radius: 9
                anchors.verticalCenter: parent.verticalCenter
                // The accent's own alpha is replaced, not multiplied.
                color: Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.15)

                Icon {
                    objectName: "badgeIcon"
                    anchors.centerIn: parent
                    name: tile.icon
                    size: 15
                    color: tile.accent
                }
            }
            Label {
                objectName: "caption"
                width: parent.width - badge.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: tile.label
                color: Theme.textDim
                font.pixelSize: 11
                font.bold: true
                font.letterSpacing: 0.6
                elide: Text.ElideRight
            }
        }

        Label {
            objectName: "figure"
            text: tile.value
            color: Theme.text
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }

        Label {
            objectName: "subLine"
            width: parent.width
            visible: tile.sub.length > 0
            text: tile.sub
            color: Theme.textFaint
            font.pixelSize: 11
            elide: Text.ElideRight
        }
    }
}
