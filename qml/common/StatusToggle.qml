import QtQuick
import QtQuick.Controls.Basic

// The presence selector: a pill in the presence's colour that opens a list
// of the three presences. It only shows `mode` and reports a different
// choice through `pick`; the host changes the presence. While the service is
// not reached (`reach`, the session's judgement) the pill says so instead of
// a presence that no call can follow: "Connecting…" before the service has
// answered, "Reconnecting…" while it cannot be reached; the list still opens.
Rectangle {
    id: root

    property string mode: "away"
    property bool updating: false
    // "reached", "unknown" or "unreached"
    property string reach: "reached"
    // Set by a host short of room: the pill keeps its colour dot and arrow,
    // its word shows as a tip under the pointer (and is read out as ever).
    property bool compact: false

    signal pick(string mode)

    readonly property var meta: ({
        "available": { label: qsTr("Available"), hint: qsTr("Silent · auto-answer"), color: Theme.green },
        "away": { label: qsTr("Away"), hint: qsTr("Ring + notification"), color: Theme.amber },
        "dnd": { label: qsTr("Do not disturb"), hint: qsTr("No calls routed here"), color: Theme.red }
    })
    readonly property var picked: meta.hasOwnProperty(mode) ? meta[mode] : meta["away"]
    readonly property var cur: reach === "reached" ? picked
        : { label: reach === "unreached" ? qsTr("Reconnecting…") : qsTr("Connecting…"), color: Theme.textDim }

    implicitWidth: content.implicitWidth + 22
    implicitHeight: 28
    radius: 14
    color: Qt.rgba(cur.color.r, cur.color.g, cur.color.b, 0.16)
    border.width: 1
    border.color: cur.color
    opacity: updating ? 0.6 : 1

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Presence: %1").arg(cur.label)

    // Space or Return opens the list, as a click does.
    activeFocusOnTab: true
    function openList() {
        if (!root.updating)
            popup.open()
    }
    Keys.onSpacePressed: root.openList()
    Keys.onReturnPressed: root.openList()
    Keys.onEnterPressed: root.openList()
    FocusRing { shown: root.activeFocus; cornerRadius: 14 }

    // Moves the keyboard focus to row i of the open list.
    function focusRow(i) {
        const r = rows.itemAt(i)
        if (r)
            r.forceActiveFocus(Qt.TabFocusReason)
    }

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
            objectName: "presenceLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.compact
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
        hoverEnabled: root.compact
        cursorShape: Qt.PointingHandCursor
        onClicked: popup.open()
    }
    ThemeToolTip {
        objectName: "presenceTip"
        visible: root.compact && pillArea.containsMouse && !popup.visible
        text: root.cur.label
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
        // The current presence takes the focus; Tab stays in the list.
        onOpened: root.focusRow(root.mode === "available" ? 0 : root.mode === "dnd" ? 2 : 1)
        PopupName { popup: popup; name: qsTr("Presence") }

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
                id: rows
                model: ["available", "away", "dnd"]

                delegate: Rectangle {
                    id: row
                    required property string modelData
                    required property int index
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
                    Accessible.checkable: true
                    Accessible.checked: selected

                    function choose() {
                        if (row.modelData !== root.mode)
                            root.pick(row.modelData)
                        popup.close()
                    }
                    activeFocusOnTab: true
                    Keys.onSpacePressed: row.choose()
                    Keys.onReturnPressed: row.choose()
                    Keys.onEnterPressed: row.choose()
                    Keys.onUpPressed: root.focusRow(row.index - 1)
                    Keys.onDownPressed: root.focusRow(row.index + 1)
                    FocusRing { shown: row.activeFocus; cornerRadius: 10; gap: -1 }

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
                        onClicked: row.choose()
                    }
                }
            }
        }
    }
}
