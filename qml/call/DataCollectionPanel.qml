import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What a call produced: the call's data fields (the agent's schema or the
// prospect's keys, then the agent's own) with a Save button and a box for
// adding a field. It keeps no state: every value lives in the call engine.
//
// The engine hands over a new list on every change. The blocks are made by
// count and read their field by index, so a new list of the same length (a
// value set anywhere) keeps every block, its focus and its unsaved text.
Item {
    id: root

    // Fill of a disabled button. The light mode's card is white, which would
    // leave the white icon and word on it invisible; there it is the grey card.
    readonly property color idleFill: Theme.dark ? Theme.card : Theme.cardAlt

    function focusFirstEntry() {
        for (let i = 0; i < fieldRepeater.count; ++i) {
            const block = fieldRepeater.itemAt(i)
            if (block && block.valueInput && block.valueInput.visible && block.valueInput.text === "") {
                block.valueInput.forceActiveFocus()
                return
            }
        }
        newKey.forceActiveFocus()
    }

    function prettyKey(k) {
        if (k === undefined || k === null || k === "")
            return ""
        return String(k).replace(/_/g, " ").replace(/(^|\W)(\w)/g, function(m, pre, c) { return pre + c.toUpperCase() })
    }

    function addField() {
        const k = newKey.text.trim()
        if (k === "")
            return
        call.addDataField(k)
        newKey.text = ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        anchors.topMargin: 10
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon { name: "clipboard"; size: 15; color: Theme.textFaint }
            Label { text: qsTr("DATA COLLECTION"); color: Theme.textFaint; font.pixelSize: 10; font.bold: true; font.letterSpacing: 1.5 }
            Item { Layout.fillWidth: true }
            Button {
                id: saveBtn
                objectName: "saveBtn"
                readonly property string label: call.dataSaved ? qsTr("Saved") : qsTr("Save")
                Accessible.name: label
                implicitHeight: 28
                leftPadding: 10
                rightPadding: 12
                hoverEnabled: true
                enabled: call.dataFields.length > 0
                opacity: enabled ? 1 : 0.5
                contentItem: RowLayout {
                    spacing: 6
                    Icon { name: call.dataSaved ? "check" : "save"; size: 13; color: "white" }
                    Text {
                        text: saveBtn.label; color: "white"; font.pixelSize: 12; font.bold: true
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
                background: Rectangle {
                    objectName: "saveBg"
                    radius: 8
                    color: call.dataSaved ? Theme.green
                         : !saveBtn.enabled ? root.idleFill
                         : saveBtn.hovered ? Theme.brandDark : Theme.brand
                }
                onClicked: call.saveCollectedData()
            }
        }

        Flickable {
            id: bodyFlick
            objectName: "bodyFlick"
            readonly property bool overflow: contentHeight > height
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: bodyCol.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: VScrollBar {}

            ColumnLayout {
                id: bodyCol
                objectName: "bodyCol"
                width: bodyFlick.overflow ? bodyFlick.width - 14 : bodyFlick.width
                spacing: 10

                DispositionPicker {
                    Layout.fillWidth: true
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.border
                }

                Repeater {
                    id: fieldRepeater
                    objectName: "fieldRepeater"
                    model: call.dataFields.length
                    delegate: ColumnLayout {
                        id: fieldRow
                        required property int index
                        readonly property var field: call.dataFields[index] || ({})
                        readonly property string key: field.key !== undefined ? String(field.key) : ""
                        readonly property string type: field.type ? String(field.type) : ""
                        readonly property string description: field.description ? String(field.description) : ""
                        readonly property string value: field.value !== undefined && field.value !== null ? String(field.value) : ""
                        readonly property bool custom: !!field.custom
                        readonly property alias valueInput: valueField
                        readonly property bool isBool: type === "boolean"
                        readonly property bool isNum: type === "integer" || type === "number"
                        // Set while Return commits, so the focus loss does not commit twice.
                        property bool committing: false
                        objectName: "field_" + key
                        Layout.fillWidth: true
                        spacing: 4

                        // A value arriving from the engine shows, unless the agent is typing here.
                        onValueChanged: if (!valueField.activeFocus) valueField.text = value

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label { text: fieldRow.key; textFormat: Text.PlainText; color: Theme.text; font.pixelSize: 13; font.bold: true }
                            Rectangle {
                                objectName: "typeTag"
                                visible: fieldRow.type !== ""
                                radius: 6
                                color: Theme.cardAlt
                                implicitWidth: typeText.implicitWidth + 12
                                implicitHeight: 16
                                Text { id: typeText; anchors.centerIn: parent; text: fieldRow.type; textFormat: Text.PlainText; color: Theme.textDim; font.pixelSize: 9 }
                            }
                            Item { Layout.fillWidth: true }
                            Button {
                                id: removeBtn
                                objectName: "removeBtn"
                                Accessible.name: qsTr("Remove %1").arg(fieldRow.key)
                                visible: fieldRow.custom
                                implicitWidth: 24
                                implicitHeight: 24
                                padding: 0
                                hoverEnabled: true
                                contentItem: Item { Icon { anchors.centerIn: parent; name: "trash"; size: 14; color: "#f87171" } }
                                background: Rectangle { radius: 6; color: removeBtn.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent" }
                                onClicked: call.removeDataField(fieldRow.key)
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: fieldRow.description !== ""
                            text: fieldRow.description
                            textFormat: Text.PlainText
                            color: Theme.textFaint
                            font.pixelSize: 11
                            wrapMode: Text.WordWrap
                        }
                        RowLayout {
                            visible: fieldRow.isBool
                            spacing: 8
                            Repeater {
                                model: [{ v: "true", t: qsTr("Yes") }, { v: "false", t: qsTr("No") }]
                                delegate: Rectangle {
                                    id: chip
                                    required property var modelData
                                    readonly property bool selected: fieldRow.value === modelData.v
                                    objectName: "chip_" + modelData.v
                                    implicitWidth: 70
                                    implicitHeight: 34
                                    radius: 9
                                    color: selected ? Theme.brand : Theme.cardInput
                                    border.width: 1
                                    border.color: selected ? Theme.brand : Theme.borderHard
                                    Text {
                                        anchors.centerIn: parent
                                        text: chip.modelData.t
                                        font.pixelSize: 13
                                        font.bold: chip.selected
                                        color: chip.selected ? "white" : Theme.textDim
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: call.setDataValue(fieldRow.key, chip.selected ? "" : chip.modelData.v)
                                    }
                                }
                            }
                        }
                        TextField {
                            id: valueField
                            objectName: "valueField"
                            Accessible.name: fieldRow.key
                            Layout.fillWidth: true
                            visible: !fieldRow.isBool
                            Component.onCompleted: text = fieldRow.value
                            placeholderText: fieldRow.isNum ? qsTr("Enter a number") : qsTr("Enter value")
                            placeholderTextColor: Theme.textFaint
                            color: Theme.text
                            font.pixelSize: 13
                            inputMethodHints: fieldRow.isNum ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                            leftPadding: 12
                            rightPadding: 12
                            background: Rectangle {
                                radius: 9
                                implicitHeight: 40
                                color: Theme.cardInput
                                border.width: 1
                                border.color: valueField.activeFocus ? Theme.brand : Theme.borderHard
                            }
                            onActiveFocusChanged: if (activeFocus) call.holdWrapup()
                            onEditingFinished: if (!fieldRow.committing) call.setDataValue(fieldRow.key, text)
                            Keys.onReturnPressed: function(event) {
                                event.accepted = true
                                fieldRow.committing = true
                                call.setDataValue(fieldRow.key, text)
                                focus = false
                                root.forceActiveFocus()
                                fieldRow.committing = false
                                if (call.dataFields.length > 0)
                                    call.saveCollectedData()
                            }
                        }
                    }
                }

                ColumnLayout {
                    objectName: "emptyState"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    spacing: 10
                    visible: call.dataFields.length === 0
                    Icon { Layout.alignment: Qt.AlignHCenter; name: "clipboard"; size: 34; color: Theme.textFaint; opacity: 0.7 }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("No preset fields for this agent.\nAdd what you want to capture below.")
                        color: Theme.textFaint
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: newKey
                objectName: "newKey"
                Accessible.name: qsTr("New field name")
                Layout.fillWidth: true
                placeholderText: qsTr("Add a field (e.g. name, interested)…")
                placeholderTextColor: Theme.textFaint
                color: Theme.text
                font.pixelSize: 13
                leftPadding: 12
                background: Rectangle {
                    radius: 9
                    implicitHeight: 38
                    color: Theme.cardInput
                    border.width: 1
                    border.color: newKey.activeFocus ? Theme.brand : Theme.borderHard
                }
                onActiveFocusChanged: if (activeFocus) call.holdWrapup()
                onAccepted: root.addField()
            }
            Button {
                id: addBtn
                objectName: "addFieldBtn"
                Accessible.name: qsTr("Add field")
                implicitWidth: 40
                implicitHeight: 38
                padding: 0
                hoverEnabled: true
                enabled: newKey.text.trim() !== ""
                opacity: enabled ? 1 : 0.5
                contentItem: Item { Icon { anchors.centerIn: parent; name: "plus"; size: 18; color: "white" } }
                background: Rectangle {
                    radius: 9
                    color: !addBtn.enabled ? root.idleFill : (addBtn.hovered ? Theme.brandDark : Theme.brand)
                }
                onClicked: root.addField()
            }
        }
    }
}
