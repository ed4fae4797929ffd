import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Layouts
import QuorbaDialer
import "ListSync.js" as ListSync

// What a call produced: the call's data fields (the agent's schema or the
// prospect's keys, then the agent's own) with a Save button and a box for
// adding a field. It keeps no state: every value lives in the call engine.
//
// The engine hands over a new list on every change. The blocks follow a model
// kept in line with it by key, so a block stays the same item, with its focus
// and its unsaved text, whatever is set, added or removed around it; the
// prospect's rows likewise.
Item {
    id: root

    ListModel { id: fieldModel }
    ListModel { id: prospectModel }

    function _text(v) { return v !== undefined && v !== null ? String(v) : "" }

    function _syncFields() {
        ListSync.syncByKey(fieldModel, call.dataFields, "key", function(f) {
            f = f || {}
            return { key: root._text(f.key), type: f.type ? String(f.type) : "",
                     description: root._text(f.description), value: root._text(f.value), custom: !!f.custom }
        })
    }
    function _syncProspect() {
        ListSync.syncByKey(prospectModel, call.prospectData, "key", function(p) {
            p = p || {}
            return { key: root._text(p.key), value: root._text(p.value) }
        })
    }

    Component.onCompleted: { _syncFields(); _syncProspect() }

    Connections {
        target: call
        function onDataFieldsChanged() {
            root._syncFields()
            root.takeAdded()
            // A list without it: the engine did not take the name.
            root.addedKey = ""
        }
        function onProspectChanged() { root._syncProspect() }
    }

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

    // A disposition the agent chose brings its sub-dispositions (in the
    // room kept for them) and the note, which may lie outside the body's
    // visible part: under the chips in a narrow panel, or above a long
    // catalogue scrolled down to its last chips when their part beside the
    // chips does not fit the body. Chosen by the keys, with the pointer
    // elsewhere, the body scrolls the least that shows them (once the
    // engine holds the choice and a frame has laid them out), never so far
    // that the chosen chip leaves the top. With the pointer over the panel
    // nothing scrolls: the chips stay where the agent is pointing (and
    // double-clicking), and so do the note and the fields. Whatever of them
    // is still out of sight then has a cue in the panel's header, above
    // the body and so under no pointer aimed into it, until they have been
    // in sight.
    property string chosenKey: ""
    property Item chosenChip: null
    HoverHandler { id: bodyHover }
    Connections {
        target: dispositionPicker
        function onChosen(key, chip, byPointer) {
            root.unseenKey = root.keyInSight === key ? "" : key
            if (byPointer || bodyHover.hovered)
                return
            root.chosenKey = key
            root.chosenChip = chip
        }
    }
    Connections {
        target: root.Window.window
        enabled: root.chosenChip !== null
        // After the frame's layout, before it is drawn.
        function onAfterAnimating() {
            if (call.disposition !== root.chosenKey)
                return
            const chip = root.chosenChip
            root.chosenChip = null
            root.revealPicked(chip)
        }
    }

    // What the last pick brought, in the body's visible part: its top and
    // bottom there (0 is the body's top edge), and whether as much of it is
    // in sight as the body can show.
    readonly property Item pickedArea: dispositionPicker.pickedArea
    readonly property real pickedTop: dispositionPicker.y + pickedArea.y - bodyFlick.contentY
    readonly property real pickedBottom: pickedTop + pickedArea.height
    readonly property real pickedSubsHeight: dispositionPicker.pickedSubsHeight
    // Taller than the body shows with a margin above and below, it counts
    // as in sight from its top down.
    readonly property bool pickedInSight: pickedArea.height + 2 * bodyScroller.margin <= bodyFlick.height
                                          ? pickedTop >= -0.5 && pickedBottom <= bodyFlick.height + 0.5
                                          : pickedTop >= -0.5 && pickedTop <= bodyScroller.margin + 0.5
    // The disposition picked last, until what it brought has been in sight.
    property string unseenKey: ""
    readonly property string keyInSight: pickedInSight ? call.disposition : ""
    onKeyInSightChanged: if (keyInSight !== "" && keyInSight === unseenKey) unseenKey = ""
    readonly property bool cueShown: unseenKey !== "" && call.disposition === unseenKey && !pickedInSight

    // Scrolls the body the least that shows what the pick brought, with a
    // margin (from its top, when the body is too low for all of it), never
    // so far that the top of `keep` (when given: the chosen chip) leaves the
    // view or goes under the disposition's header kept at its top.
    function revealPicked(keep) {
        if (pickedInSight)
            return
        const m = bodyScroller.margin
        const top = dispositionPicker.y + pickedArea.y
        let y = bodyFlick.contentY
        if (top + pickedArea.height + m > y + bodyFlick.height)
            y = top + pickedArea.height + m - bodyFlick.height
        if (top - m < y)
            y = top - m
        if (keep)
            y = Math.min(y, keep.mapToItem(bodyFlick.contentItem, 0, 0).y - m - dispositionPicker.headerHeight)
        const maxY = bodyFlick.contentHeight - bodyFlick.height + bodyFlick.originY
        bodyFlick.contentY = Math.max(bodyFlick.originY, Math.min(y, maxY))
    }

    // The cue's answer: what the pick brought comes into sight, the note
    // at least when the cue names it (the sub-dispositions in sight above
    // it). Asked by the keys, the keys go there too.
    function showPicked(byKeys, toNote) {
        unseenKey = ""
        revealPicked(null)
        if (toNote)
            bodyScroller.bringIntoView(dispositionPicker.note, null)
        if (byKeys)
            dispositionPicker.focusPicked(toNote)
    }

    function prettyKey(k) {
        if (k === undefined || k === null || k === "")
            return ""
        return String(k).replace(/_/g, " ").replace(/(^|\W)(\w)/g, function(m, pre, c) { return pre + c.toUpperCase() })
    }

    // The field the agent names and adds (by the add button or Return)
    // takes the keys as soon as its block is there, and comes into sight
    // once laid out: the value typed next is its value, not the name of
    // another field, nor typed nowhere. A name the call already has leads
    // to that field.
    property string addedKey: ""
    property Item addedBlock: null
    function addField() {
        const k = newKey.text.trim()
        if (k === "")
            return
        addedKey = k
        call.addDataField(k)
        newKey.text = ""
        takeAdded()
    }
    function takeAdded() {
        if (addedKey === "")
            return
        for (let i = 0; i < fieldRepeater.count; ++i) {
            const block = fieldRepeater.itemAt(i)
            if (block && block.key === addedKey) {
                addedKey = ""
                addedBlock = block
                if (block.valueInput.visible)
                    pressGuard.land(block.valueInput, Qt.TabFocusReason)
                return
            }
        }
    }
    Connections {
        target: root.Window.window
        enabled: root.addedBlock !== null
        // After the frame's layout, before it is drawn: the new block has
        // its place in the body.
        function onAfterAnimating() {
            const block = root.addedBlock
            root.addedBlock = null
            bodyScroller.bringIntoView(block, null)
        }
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
            Label {
                Layout.minimumWidth: implicitWidth
                text: qsTr("DATA COLLECTION"); color: Theme.textFaint; font.pixelSize: 10; font.bold: true; font.letterSpacing: 1.5
            }
            Item { Layout.fillWidth: true }
            // Points to what the last pick brought while it is out of the
            // body's sight (its sub-dispositions, or the note when it has
            // none), above or below; a click scrolls the body to it. It
            // stands left of Save, which stays where it is.
            Button {
                id: pickedCue
                objectName: "pickedCue"
                // The sub-dispositions while they are not whole in sight,
                // else the note (under them).
                readonly property bool hasSubs: root.pickedSubsHeight > 0
                                                && (root.pickedTop < -0.5 || root.pickedTop + root.pickedSubsHeight > bodyFlick.height + 0.5)
                readonly property bool above: root.pickedTop < -0.5 && (hasSubs || root.pickedSubsHeight === 0)
                visible: root.cueShown
                Accessible.name: hasSubs ? (above ? qsTr("Sub-dispositions above") : qsTr("Sub-dispositions below"))
                                         : (above ? qsTr("Note above") : qsTr("Note below"))
                Layout.minimumWidth: 44
                implicitHeight: 24
                leftPadding: 8
                rightPadding: 10
                hoverEnabled: true
                // A click leaves the keys where they are; Tab reaches it.
                focusPolicy: Qt.TabFocus
                contentItem: RowLayout {
                    spacing: 5
                    Icon {
                        name: pickedCue.above ? "chevron-up" : "chevron-down"
                        size: 13
                        color: Theme.brandLight
                    }
                    Label {
                        objectName: "pickedCueText"
                        Layout.fillWidth: true
                        text: pickedCue.hasSubs ? qsTr("Sub-dispositions") : qsTr("Note")
                        elide: Text.ElideRight
                        color: Theme.brandLight
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
                background: Rectangle {
                    objectName: "pickedCueBg"
                    radius: 8
                    color: Qt.rgba(Theme.brandSoft.r, Theme.brandSoft.g, Theme.brandSoft.b,
                                   Theme.brandSoft.a + (pickedCue.hovered ? 0.08 : 0))
                    border.width: 1
                    border.color: Theme.brand
                }
                FocusRing { shown: pickedCue.visualFocus; cornerRadius: 8 }
                // It comes up by itself: a press that was on its way to the
                // spot, or comes without the pointer having moved, is not
                // one aimed at it.
                onVisibleChanged: if (visible) pressGuard.arm(pickedCue)
                onClicked: root.showPicked(pickedCue.activeFocus, !hasSubs)
            }
            Button {
                id: saveBtn
                Layout.minimumWidth: implicitWidth
                FocusRing { shown: saveBtn.visualFocus; cornerRadius: 8 }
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
            // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
            SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
            contentWidth: width
            contentHeight: bodyCol.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: VScrollBar {}

            FocusScroller {
                id: bodyScroller
                flickable: bodyFlick
                // The disposition's header keeps to the top as the chips
                // scroll under it.
                topInset: dispositionPicker.headerHeight
            }

            ColumnLayout {
                id: bodyCol
                objectName: "bodyCol"
                width: bodyFlick.overflow ? bodyFlick.width - 14 : bodyFlick.width
                spacing: 10

                DispositionPicker {
                    id: dispositionPicker
                    objectName: "dispositionPicker"
                    Layout.fillWidth: true
                    viewTop: bodyFlick.contentY - y
                    viewHeight: bodyFlick.height
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.border
                }

                // --- the call's prospect ------------------------------------
                ColumnLayout {
                    id: prospectSection
                    objectName: "prospectSection"
                    Layout.fillWidth: true
                    spacing: 8
                    visible: call.hasProspect

                    function addEntry() {
                        const k = pNewKey.text.trim()
                        if (k === "")
                            return
                        call.setProspectField(k, pNewVal.text)
                        pNewKey.text = ""
                        pNewVal.text = ""
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Icon { name: "user"; size: 16; color: Theme.brand }
                        Label { text: qsTr("Prospect"); color: Theme.text; font.pixelSize: 15; font.bold: true }
                    }

                    Rectangle {
                        objectName: "prospectCard"
                        Layout.fillWidth: true
                        implicitHeight: pcol.implicitHeight + 24
                        radius: 14
                        color: Qt.rgba(1, 1, 1, 0.03)
                        border.width: 1
                        border.color: Theme.border

                        ColumnLayout {
                            id: pcol
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                Rectangle {
                                    Layout.preferredWidth: 42
                                    Layout.preferredHeight: 42
                                    radius: 21
                                    color: Qt.rgba(0.486, 0.227, 0.929, 0.18)
                                    Icon { anchors.centerIn: parent; name: "user"; size: 20; color: Theme.brandLight }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        objectName: "prospectName"
                                        Layout.fillWidth: true
                                        text: call.prospectName.length > 0 ? call.prospectName : qsTr("Unknown")
                                        textFormat: Text.PlainText
                                        color: Theme.text
                                        font.pixelSize: 16
                                        font.bold: true
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        objectName: "prospectPhone"
                                        Layout.fillWidth: true
                                        visible: call.prospectPhone !== ""
                                        text: call.prospectPhone
                                        textFormat: Text.PlainText
                                        color: Theme.textDim
                                        font.pixelSize: 12
                                        font.family: "monospace"
                                        elide: Text.ElideRight
                                    }
                                    RowLayout {
                                        objectName: "prospectGroup"
                                        spacing: 5
                                        visible: call.prospectGroup !== ""
                                        Icon { name: "folder"; size: 12; color: Theme.brandLight }
                                        Label {
                                            text: call.prospectGroup
                                            textFormat: Text.PlainText
                                            color: Theme.brandLight
                                            font.pixelSize: 12
                                        }
                                    }
                                }
                            }

                            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.border }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Label {
                                    text: qsTr("ADDITIONAL DATA")
                                    color: Theme.textFaint
                                    font.pixelSize: 10
                                    font.bold: true
                                    font.letterSpacing: 1.2
                                }
                                Item { Layout.fillWidth: true }
                                Button {
                                    id: pSaveBtn
                                    FocusRing { shown: pSaveBtn.visualFocus; cornerRadius: 7 }
                                    objectName: "pSaveBtn"
                                    readonly property string st: call.prospectSaveStatus
                                    readonly property string label: st === "saving" ? qsTr("Saving…")
                                                                  : st === "saved" ? qsTr("Saved")
                                                                  : st === "failed" ? qsTr("Failed") : qsTr("Save")
                                    Accessible.name: qsTr("Save prospect: %1").arg(label)
                                    implicitHeight: 24
                                    leftPadding: 9
                                    rightPadding: 10
                                    hoverEnabled: true
                                    enabled: call.prospectId !== "" && st !== "saving"
                                    opacity: call.prospectId !== "" ? 1 : 0.5
                                    contentItem: RowLayout {
                                        spacing: 5
                                        Icon {
                                            objectName: "pSaveIcon"
                                            name: pSaveBtn.st === "saved" ? "check" : pSaveBtn.st === "failed" ? "x" : "save"
                                            size: 12
                                            color: "white"
                                        }
                                        Text {
                                            Layout.alignment: Qt.AlignVCenter
                                            text: pSaveBtn.label
                                            color: "white"
                                            font.pixelSize: 11
                                            font.bold: true
                                        }
                                    }
                                    background: Rectangle {
                                        objectName: "pSaveBg"
                                        radius: 7
                                        color: !pSaveBtn.enabled ? root.idleFill
                                             : pSaveBtn.st === "saved" ? Theme.green
                                             : pSaveBtn.st === "failed" ? Theme.red
                                             : pSaveBtn.hovered ? Theme.brandDark : Theme.brand
                                    }
                                    onClicked: call.saveProspectData()
                                }
                            }

                            Repeater {
                                id: prospectRepeater
                                objectName: "prospectRepeater"
                                model: prospectModel
                                delegate: RowLayout {
                                    id: prow
                                    required property string key
                                    required property string value
                                    objectName: "prow_" + key
                                    Layout.fillWidth: true
                                    spacing: 6

                                    // A value arriving from the engine shows, unless the agent is typing here.
                                    onValueChanged: if (!pValue.activeFocus) pValue.text = value

                                    Text {
                                        objectName: "pKey"
                                        Layout.preferredWidth: 86
                                        text: root.prettyKey(prow.key)
                                        textFormat: Text.PlainText
                                        color: Theme.textDim
                                        font.pixelSize: 12
                                        elide: Text.ElideRight
                                    }
                                    TextField {
                                        id: pValue
                                        objectName: "pValue"
                                        Accessible.name: root.prettyKey(prow.key)
                                        Layout.fillWidth: true
                                        Component.onCompleted: text = prow.value
                                        color: Theme.text
                                        font.pixelSize: 12
                                        leftPadding: 8
                                        rightPadding: 8
                                        background: Rectangle {
                                            radius: 7
                                            implicitHeight: 30
                                            color: Theme.cardInput
                                            border.width: 1
                                            border.color: pValue.activeFocus ? Theme.brand : Theme.borderHard
                                        }
                                        onEditingFinished: call.setProspectField(prow.key, text)
                                    }
                                    Button {
                                        id: pRemove
                                        FocusRing { shown: pRemove.visualFocus; cornerRadius: 6 }
                                        objectName: "pRemove"
                                        Accessible.name: qsTr("Remove %1").arg(prow.key)
                                        implicitWidth: 24
                                        implicitHeight: 24
                                        padding: 0
                                        hoverEnabled: true
                                        contentItem: Item { Icon { anchors.centerIn: parent; name: "trash"; size: 12; color: "#f87171" } }
                                        background: Rectangle { radius: 6; color: pRemove.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent" }
                                        onClicked: call.removeProspectField(prow.key)
                                    }
                                }
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                TextField {
                                    id: pNewKey
                                    objectName: "pNewKey"
                                    Accessible.name: qsTr("New prospect field")
                                    Layout.preferredWidth: 86
                                    placeholderText: qsTr("field")
                                    placeholderTextColor: Theme.textFaint
                                    color: Theme.text
                                    font.pixelSize: 12
                                    leftPadding: 8
                                    background: Rectangle {
                                        radius: 7
                                        implicitHeight: 30
                                        color: Theme.cardInput
                                        border.width: 1
                                        border.color: pNewKey.activeFocus ? Theme.brand : Theme.borderHard
                                    }
                                }
                                TextField {
                                    id: pNewVal
                                    objectName: "pNewVal"
                                    Accessible.name: qsTr("New prospect value")
                                    Layout.fillWidth: true
                                    placeholderText: qsTr("value")
                                    placeholderTextColor: Theme.textFaint
                                    color: Theme.text
                                    font.pixelSize: 12
                                    leftPadding: 8
                                    background: Rectangle {
                                        radius: 7
                                        implicitHeight: 30
                                        color: Theme.cardInput
                                        border.width: 1
                                        border.color: pNewVal.activeFocus ? Theme.brand : Theme.borderHard
                                    }
                                    onAccepted: prospectSection.addEntry()
                                }
                                Button {
                                    id: pAddBtn
                                    FocusRing { shown: pAddBtn.visualFocus; cornerRadius: 7 }
                                    objectName: "pAddBtn"
                                    Accessible.name: qsTr("Add prospect field")
                                    implicitWidth: 30
                                    implicitHeight: 30
                                    padding: 0
                                    hoverEnabled: true
                                    enabled: pNewKey.text.trim() !== ""
                                    opacity: enabled ? 1 : 0.5
                                    contentItem: Item { Icon { anchors.centerIn: parent; name: "plus"; size: 15; color: "white" } }
                                    background: Rectangle {
                                        radius: 7
                                        color: !pAddBtn.enabled ? root.idleFill : (pAddBtn.hovered ? Theme.brandDark : Theme.brand)
                                    }
                                    onClicked: prospectSection.addEntry()
                                }
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        implicitHeight: 1
                        color: Theme.border
                    }
                }

                Repeater {
                    id: fieldRepeater
                    objectName: "fieldRepeater"
                    model: fieldModel
                    delegate: ColumnLayout {
                        id: fieldRow
                        required property string key
                        required property string type
                        required property string description
                        required property string value
                        required property bool custom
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
                                Accessible.role: Accessible.StaticText
                                Accessible.name: qsTr("%1: %2").arg(fieldRow.key).arg(fieldRow.type)
                                radius: 6
                                color: Theme.cardAlt
                                implicitWidth: typeText.implicitWidth + 12
                                implicitHeight: 16
                                Text { id: typeText; anchors.centerIn: parent; text: fieldRow.type; textFormat: Text.PlainText; color: Theme.textDim; font.pixelSize: 9 }
                            }
                            Item { Layout.fillWidth: true }
                            Button {
                                id: removeBtn
                                FocusRing { shown: removeBtn.visualFocus; cornerRadius: 6 }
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
                            objectName: "description"
                            Layout.fillWidth: true
                            visible: fieldRow.description !== ""
                            text: fieldRow.description
                            textFormat: Text.PlainText
                            color: Theme.textFaint
                            font.pixelSize: 11
                            // At word boundaries where it can, inside a token
                            // (a URL) that alone is wider than the panel.
                            wrapMode: Text.Wrap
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
                                    // Reached by Tab only: a click leaves the focus
                                    // (and the wrap-up countdown) where it was.
                                    activeFocusOnTab: true
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.name: qsTr("%1: %2").arg(fieldRow.key).arg(modelData.t)
                                    Accessible.checkable: true
                                    Accessible.checked: chip.selected
                                    function choose() {
                                        call.setDataValue(fieldRow.key, chip.selected ? "" : chip.modelData.v)
                                    }
                                    Keys.onSpacePressed: chip.choose()
                                    Keys.onReturnPressed: chip.choose()
                                    Keys.onEnterPressed: chip.choose()
                                    FocusRing { shown: chip.activeFocus; cornerRadius: 9 }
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
                                        onClicked: chip.choose()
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
                FocusRing { shown: addBtn.visualFocus; cornerRadius: 9 }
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
