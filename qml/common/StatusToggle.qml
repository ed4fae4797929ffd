import QtQuick
import QtQuick.Controls.Basic

// The presence selector: a pill in the presence's colour that opens a list
// of the three presences. It only shows `mode` and reports a different
// choice through `pick`; the host changes the presence.
Rectangle {
    id: root

    property string mode: "away"
    property bool updating: false

    signal pick(string mode)

    readonly property var meta: ({
        "available": { label: qsTr("Available"), hint: qsTr("Silent · auto-answer"), color: Theme.green },
        "away": { label: qsTr("Away"), hint: qsTr("Ring + notification"), color: Theme.amber },
        "dnd": { label: qsTr("Do not disturb"), hint: qsTr("No calls routed here"), color: Theme.red }
    })
    readonly property var cur: meta.hasOwnProperty(mode) ? meta[mode] : meta["away"]

    implicitWidth: content.implicitWidth + 22
    implicitHeight: 28
    radius: 14
    color: Qt.rgba(cur.color.r, cur.color.g, cur.color.b, 0.16)
    border.width: 1
    border.color: cur.color
    opacity: updating ? 0.6 : 1

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Presence: %1").arg(cur.label)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 7

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.cur.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.cur.label
            color: root.cur.color
            font.pixelSize: 11
            font.bold: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "▾"
            color: Theme.textFaint
            font.pixelSize: 9
        }
    }

    MouseArea {
        id: pillArea
        objectName: "pillArea"
        anchors.fill: parent
        enabled: !root.updating
        cursorShape: Qt.PointingHandCursor
        onClicked: popup.open()
    }

    Popup {
        id: popup
        objectName: "presencePopup"
        width: 268
        padding: 6
        x: root.width - width
        y: root.height + 6
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            radius: 14
            color: Theme.bgTop
            border.width: 1
            border.color: Theme.borderHover
        }

        Column {
            width: popup.availableWidth
            spacing: 2

            Repeater {
                model: ["available", "away", "dnd"]

                delegate: Rectangle {
                    id: row
                    required property string modelData
                    readonly property var entry: root.meta[modelData]
                    readonly property bool selected: modelData === root.mode

                    objectName: "presenceRow_" + modelData
                    width: popup.availableWidth
                    height: 54
                    radius: 10
                    color: selected ? Qt.rgba(entry.color.r, entry.color.g, entry.color.b, 0.14)
                         : rowArea.containsMouse ? Theme.surfaceHover : "transparent"
                    border.width: selected ? 1 : 0
                    border.color: Qt.rgba(entry.color.r, entry.color.g, entry.color.b, 0.55)

                    Accessible.role: Accessible.MenuItem
                    Accessible.name: entry.label

                    Row {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 11

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 12
                            height: 12
                            radius: 6
                            color: row.entry.color
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 12 - 11 - (check.visible ? check.width + 11 : 0)
                            spacing: 1
                            Text {
                                width: parent.width
                                text: row.entry.label
                                color: Theme.text
                                font.pixelSize: 13
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Text {
                                width: parent.width
                                text: row.entry.hint
                                color: Theme.textDim
                                font.pixelSize: 11
                                elide: Text.ElideRight
                            }
                        }
                        Text {
                            id: check
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.selected
                            text: "✓"
                            color: row.entry.color
                            font.pixelSize: 14
                            font.bold: true
                        }
                    }

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (row.modelData !== root.mode)
                                root.pick(row.modelData)
                            popup.close()
                        }
                    }
                }
            }
        }
    }
}
