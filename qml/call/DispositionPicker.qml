import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// How the call went: one disposition from the account's catalogue, at most
// one of its sub-dispositions and a note. The choice lives in the call engine;
// tagging the call holds the wrap-up open.
//
// By keyboard the disposition chips are one Tab stop and the sub-disposition
// chips another (radio groups): Tab enters a group at its chosen chip, or its
// first; the arrows move between its chips; Space or Return picks, as a click
// does.
//
// Narrow, the parts stand in one column: the header, the chips, the room for
// the sub-dispositions, the note. From `sideBySideWidth` on, the chips (with
// the header) take the left part and the sub-dispositions and the note the
// right, level with them. At the window's first size, under the update
// banner, the wrap-up's body is too short for all of them one under the
// other, and what a pick brings (its sub-dispositions, then the note) is
// what the agent uses next: side by side it is in sight at once. A long
// catalogue scrolls in the host's view: side by side, the sub-dispositions
// and the note keep to the part in sight while the chips scroll past, so a
// chip picked low in the list has them in sight too.
Item {
    id: root
    // Between the parts, one under the other or side by side.
    readonly property int spacing: 10
    readonly property int sideGap: 16
    readonly property int sideBySideWidth: 600
    // (With no chips, as before the catalogue has loaded, the note stays
    // under the header.)
    readonly property bool sideBySide: width >= sideBySideWidth && (options || []).length > 0
    // The right part's width, side by side.
    readonly property real detailWidth: Math.round((width - sideGap) * 0.4)

    // The part of the picker in sight in the host's scrolling view, in the
    // picker's own coordinates: its top and its height (below 0: the
    // picker is not in a scrolling view and is in sight whole).
    property real viewTop: 0
    property real viewHeight: -1
    // Side by side, how far the sub-dispositions and the note stand below
    // the picker's top: at the top of the part in sight, while they fit in
    // it, never above the picker's top nor past its bottom. They move only
    // as the view scrolls, beside the chips: a pick moves nothing.
    readonly property real detailShift: sideBySide && viewHeight >= detailPane.implicitHeight
                                        ? Math.max(0, Math.min(viewTop, implicitHeight - detailPane.implicitHeight))
                                        : 0
    // How far the header stands below its place, kept at the top of the
    // part in sight while that lies within the chips (see headerSlot).
    readonly property real headerShift: viewHeight >= 0
                                        ? Math.max(0, Math.min(viewTop, chipGrid.y + chipGrid.height - headerHeight))
                                        : 0
    // What a pick brings, in the picker's coordinates: the chosen
    // disposition's sub-dispositions (the room of their chips, when it has
    // any), then the note. The host keeps it in sight, or points to it.
    readonly property alias pickedArea: pickedArea
    // The height of its upper part, the chosen disposition's
    // sub-disposition chips as they stand in their room (0 when it has
    // none). The room is as tall as the longest list needs, so a shorter
    // list ends above its foot: with its chips in sight, what lies out of
    // sight below them is the room's empty rest and the note.
    readonly property real pickedSubsHeight: {
        const opts = options || []
        for (let i = 0; i < opts.length && i < ghostRepeater.count; ++i) {
            if (opts[i].key === call.disposition) {
                const g = ghostRepeater.itemAt(i)
                return g && g.count > 0 ? g.implicitHeight : 0
            }
        }
        return 0
    }
    // Where the sub-disposition chips start in their room, under their
    // heading.
    readonly property real subChipsTop: headingHeight + subBlock.spacing

    implicitHeight: sideBySide ? Math.max(choicePane.implicitHeight, detailPane.implicitHeight)
                               : choicePane.implicitHeight + spacing + detailPane.implicitHeight

    // The agent chose the disposition `key` with `chip` (a click, `byPointer`,
    // or a key; not when clearing it). Its sub-dispositions, if it has any,
    // show in `subSection`, under the chips or beside them.
    signal chosen(string key, Item chip, bool byPointer)
    readonly property alias subSection: subBlock
    readonly property alias note: noteField

    readonly property var options: dialer.dispositions
    readonly property var subOptions: {
        const opts = options || []
        for (let i = 0; i < opts.length; ++i)
            if (opts[i].key === call.disposition)
                return opts[i].children || []
        return []
    }

    // A press on the chip the agent has just picked, within the platform's
    // double-click interval, is the rest of the same gesture (a double-click,
    // Space pressed twice): it keeps the choice instead of undoing it.
    property string pickedKey: ""
    property real pickedAt: 0
    property string pickedSubKey: ""
    property real pickedSubAt: 0
    function secondPress(key, pickedKey, pickedAt) {
        return key === pickedKey && pressGuard.now() - pickedAt < Qt.styleHints.mouseDoubleClickInterval
    }

    // The second press of a double-click belongs to the chip that took the
    // first: landing on another one (the body scrolled, the chips moved
    // between the two) it picks nothing. `chipArea` is the pressed chip's
    // mouse area, `mouse` the press; false for such a stray press.
    property Item pressOwner: null
    property real pressedAt: 0
    property point pressedWhere
    function takesPress(chipArea, mouse) {
        const now = pressGuard.now()
        const where = chipArea.mapToItem(null, mouse.x, mouse.y)
        const near = Math.abs(where.x - root.pressedWhere.x) <= Qt.styleHints.mouseDoubleClickDistance
                     && Math.abs(where.y - root.pressedWhere.y) <= Qt.styleHints.mouseDoubleClickDistance
        const stray = root.pressOwner !== null && root.pressOwner !== chipArea && near
                      && now - root.pressedAt < Qt.styleHints.mouseDoubleClickInterval
        if (!stray)
            root.pressOwner = chipArea
        root.pressedAt = now
        root.pressedWhere = where
        return !stray
    }

    // The room the sub-dispositions show in, kept whether a disposition with
    // any is picked or not: the tallest any entry of the catalogue needs at
    // this width (none when no entry has any). A pick shows them in it and
    // moves nothing below, the note least of all.
    readonly property real subRoom: {
        let flow = -1
        for (let i = 0; i < ghostRepeater.count; ++i) {
            const g = ghostRepeater.itemAt(i)
            if (g && g.count > 0)
                flow = Math.max(flow, g.implicitHeight)
        }
        // Side by side the heading stands level with the header and the
        // chips level with the disposition chips; the room is kept (as the
        // header's) also when no entry has any, so that the note stands
        // level with the chips.
        if (flow < 0)
            return sideBySide ? headingHeight : 0
        return headingHeight + subBlock.spacing + flow
    }
    readonly property real headingHeight: sideBySide ? headerHeight : subHeading.implicitHeight
    // As tall as Clear, which shows only once a disposition is chosen:
    // picking the first one must not push the chips down.
    readonly property real headerHeight: Math.max(headerRow.implicitHeight, clearBtn.implicitHeight)
    // A sub chip is as wide as its label in bold, picked or not, so that a
    // pick never sends a chip onto another line.
    function subChipWidth(labelWidth) {
        return Math.ceil(labelWidth) + 20
    }

    // A click in the picker that hits none of its controls (where the note
    // or a chip is not) takes the keys to the picker: text typed next goes
    // into the note, which takes the keys and comes into sight, rather than
    // nowhere or somewhere the agent cannot see.
    TapHandler {
        onTapped: root.forceActiveFocus(Qt.MouseFocusReason)
    }
    Keys.onPressed: (event) => {
        if (!root.activeFocus || event.text === "" || event.text.charCodeAt(0) < 32
                || (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)))
            return
        event.accepted = true
        noteField.forceActiveFocus(Qt.OtherFocusReason)
        noteField.insert(noteField.length, event.text)
        noteField.cursorPosition = noteField.length
    }

    // The chip a group's Tab stop sits on: the chosen one, else the first.
    function stopIndex(list, key) {
        for (let i = 0; i < list.length; ++i)
            if (list[i].key === key)
                return i
        return 0
    }

    // Moves the focus within a group to the chip at index i, if there is one.
    function moveTo(repeater, i) {
        if (i < 0 || i >= repeater.count)
            return
        const target = repeater.itemAt(i)
        if (target)
            target.forceActiveFocus(Qt.TabFocusReason)
    }

    // Gives the keys to what a pick brought: the sub-dispositions at their
    // Tab stop, or the note when the chosen disposition has none (or when
    // `toNote`). They come there from a key pressed elsewhere: a Space or
    // Return pressed twice, or typed on, picks nothing there
    // (pressGuard.land).
    function focusPicked(toNote) {
        const target = subRepeater.count > 0 && !toNote ? subRepeater.itemAt(stopIndex(subOptions, call.dispositionSub))
                                                        : noteField
        if (target)
            pressGuard.land(target, Qt.TabFocusReason)
    }

    // The header and the chips.
    ColumnLayout {
        id: choicePane
        objectName: "choicePane"
        x: 0
        y: 0
        width: root.sideBySide ? root.width - root.sideGap - root.detailWidth : root.width
        spacing: root.spacing

        // The header's place above the chips. Scrolled past, the header
        // itself keeps to the top of the part in sight while the chips pass
        // under it, as far down as the last row of chips, so that Clear is
        // at hand wherever the chips have been scrolled to.
        Item {
            id: headerSlot
            objectName: "headerSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: root.headerHeight
            z: 1
            Rectangle {
                id: headerBand
                objectName: "headerBand"
                readonly property bool stuck: root.headerShift > 0
                y: root.headerShift
                width: parent.width
                height: parent.height + (stuck ? 6 : 0)
                // Over the chips it hides them in the data panel's own
                // colours (the page's, under the panel's fill).
                color: stuck ? Theme.bg : "transparent"
                Rectangle {
                    anchors.fill: parent
                    visible: headerBand.stuck
                    color: Theme.surfaceDeep
                }
                // The chips beneath it are out of sight: it takes the
                // presses and the pointer over it.
                MouseArea {
                    anchors.fill: parent
                    enabled: headerBand.stuck
                    hoverEnabled: true
                }
                RowLayout {
                    id: headerRow
                    objectName: "headerRow"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: root.headerHeight
                    spacing: 8
                    Icon { name: "tag"; size: 15; color: Theme.textFaint }
                    Label { text: qsTr("DISPOSITION"); color: Theme.textFaint; font.pixelSize: 10; font.bold: true; font.letterSpacing: 1.5 }
                    Item { Layout.fillWidth: true }
                    Button {
                        id: clearBtn
                        objectName: "clearBtn"
                        Accessible.name: qsTr("Clear disposition")
                        visible: call.disposition !== ""
                        implicitHeight: 22
                        leftPadding: 8
                        rightPadding: 8
                        hoverEnabled: true
                        contentItem: Text { text: qsTr("Clear"); color: Theme.textDim; font.pixelSize: 11; verticalAlignment: Text.AlignVCenter }
                        background: Rectangle { radius: 6; color: clearBtn.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent" }
                        FocusRing { shown: clearBtn.visualFocus; cornerRadius: 6; gap: -1 }
                        onClicked: {
                            // Clear goes with the disposition: its focus moves to the chips.
                            const hadFocus = clearBtn.activeFocus
                            call.setDisposition("")
                            if (hadFocus)
                                root.moveTo(chipRepeater, 0)
                        }
                    }
                }
            }
        }

        GridLayout {
            id: chipGrid
            objectName: "chipGrid"
            Layout.fillWidth: true
            columns: 2
            rowSpacing: 8
            columnSpacing: 8
            Repeater {
                id: chipRepeater
                model: root.options
                delegate: Rectangle {
                    id: chip
                    required property var modelData
                    required property int index
                    readonly property bool sel: call.disposition === modelData.key
                    readonly property color accent: modelData.color ? modelData.color : Theme.textDim
                    readonly property real lum: 0.299 * accent.r + 0.587 * accent.g + 0.114 * accent.b
                    // Text on the accent fill ("onAccent" would read as a signal handler in QML).
                    readonly property color inkOnAccent: lum > 0.6 ? "#1A1A1A" : "#FFFFFF"
                    objectName: "chip_" + modelData.key
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: chip.sel
                    // One Tab stop for the group; a focused chip stays one until
                    // it loses the focus.
                    activeFocusOnTab: chip.index === root.stopIndex(root.options || [], call.disposition) || chip.activeFocus
                    function pick(byPointer) {
                        call.holdWrapup()
                        const key = chip.modelData.key
                        if (chip.sel) {
                            if (!root.secondPress(key, root.pickedKey, root.pickedAt))
                                call.setDisposition("")
                            return
                        }
                        call.setDisposition(key)
                        root.pickedKey = key
                        root.pickedAt = pressGuard.now()
                        root.chosen(key, chip, byPointer)
                    }
                    function pickByKey(event) {
                        event.accepted = true
                        chip.pick(false)
                    }
                    Keys.onSpacePressed: (event) => chip.pickByKey(event)
                    Keys.onReturnPressed: (event) => chip.pickByKey(event)
                    Keys.onEnterPressed: (event) => chip.pickByKey(event)
                    // Reading order across the two columns; Up and Down keep the column.
                    Keys.onLeftPressed: root.moveTo(chipRepeater, chip.index - 1)
                    Keys.onRightPressed: root.moveTo(chipRepeater, chip.index + 1)
                    Keys.onUpPressed: root.moveTo(chipRepeater, chip.index - chipGrid.columns)
                    Keys.onDownPressed: root.moveTo(chipRepeater, chip.index + chipGrid.columns)
                    // Inside the chip's edge: the panel's scrolling body clips
                    // at the grid's sides.
                    FocusRing { shown: chip.activeFocus; cornerRadius: 10; gap: -1 }
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    radius: 10
                    border.width: 1
                    color: sel ? accent : Qt.rgba(accent.r, accent.g, accent.b, chipMouse.containsMouse ? 0.48 : 0.34)
                    border.color: sel ? accent : Qt.rgba(accent.r, accent.g, accent.b, 0.6)
                    Behavior on color { ColorAnimation { duration: Theme.durFast } }
                    Behavior on border.color { ColorAnimation { duration: Theme.durFast } }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        Icon { name: chip.modelData.icon ? chip.modelData.icon : "tag"; size: 14; color: chip.sel ? chip.inkOnAccent : Theme.text }
                        Label {
                            objectName: "chipLabel"
                            Layout.fillWidth: true
                            text: chip.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.bold: chip.sel
                            color: chip.sel ? chip.inkOnAccent : Theme.text
                        }
                        Label {
                            objectName: "autoTag"
                            visible: chip.modelData.isDefault === true && !chip.sel
                            text: qsTr("auto")
                            color: Theme.text
                            opacity: 0.7
                            font.pixelSize: 9
                        }
                    }
                    MouseArea {
                        id: chipMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        property bool stray: false
                        onPressed: (mouse) => { stray = !root.takesPress(chipMouse, mouse) }
                        onClicked: if (!stray) chip.pick(true)
                    }
                }
            }
        }
    }

    Item {
        id: pickedArea
        objectName: "pickedArea"
        x: detailPane.x
        y: detailPane.y + (root.subOptions.length > 0 ? subRoomItem.y + root.subChipsTop : noteField.y)
        width: detailPane.width
        height: detailPane.y + noteField.y + noteField.height - y
    }

    // The sub-dispositions' room and the note: under the chips, or beside
    // them.
    ColumnLayout {
        id: detailPane
        objectName: "detailPane"
        x: root.sideBySide ? choicePane.width + root.sideGap : 0
        y: root.sideBySide ? root.detailShift : choicePane.height + root.spacing
        width: root.sideBySide ? root.detailWidth : root.width
        spacing: root.spacing

        Item {
            id: subRoomItem
            objectName: "subRoom"
            Layout.fillWidth: true
            Layout.preferredHeight: root.subRoom
            visible: root.subRoom > 0

            // Every entry's sub-dispositions laid out unseen, for their height.
            Item {
                visible: false
                width: subRoomItem.width
                Label {
                    id: subChipFont
                    font.pixelSize: 11
                    font.bold: true
                }
                Repeater {
                    id: ghostRepeater
                    model: root.options
                    delegate: Flow {
                        required property var modelData
                        readonly property int count: ghostChips.count
                        width: subRoomItem.width
                        spacing: 6
                        Repeater {
                            id: ghostChips
                            model: modelData.children || []
                            delegate: Item {
                                required property var modelData
                                width: root.subChipWidth(ghostMetrics.advanceWidth)
                                height: 28
                                TextMetrics { id: ghostMetrics; font: subChipFont.font; text: modelData.label }
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                id: subBlock
                objectName: "subSection"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                spacing: root.sideBySide ? root.spacing : 6
                visible: root.subOptions.length > 0
                Label {
                    id: subHeading
                    Layout.preferredHeight: root.sideBySide ? root.headingHeight : -1
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("SUB DISPOSITION"); color: Theme.textFaint; font.pixelSize: 10; font.bold: true; font.letterSpacing: 1.5
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        id: subRepeater
                        model: root.subOptions
                        delegate: Rectangle {
                            id: subChip
                            required property var modelData
                            required property int index
                            readonly property bool sel: call.dispositionSub === modelData.key
                            objectName: "sub_" + modelData.key
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.label
                            Accessible.checkable: true
                            Accessible.checked: subChip.sel
                            activeFocusOnTab: subChip.index === root.stopIndex(root.subOptions, call.dispositionSub)
                                              || subChip.activeFocus
                            function pick() {
                                call.holdWrapup()
                                const key = subChip.modelData.key
                                if (subChip.sel) {
                                    if (!root.secondPress(key, root.pickedSubKey, root.pickedSubAt))
                                        call.setDispositionSub("")
                                    return
                                }
                                call.setDispositionSub(key)
                                root.pickedSubKey = key
                                root.pickedSubAt = pressGuard.now()
                            }
                            Keys.onSpacePressed: subChip.pick()
                            Keys.onReturnPressed: subChip.pick()
                            Keys.onEnterPressed: subChip.pick()
                            // The chips wrap onto lines as the width allows: every
                            // arrow walks them in reading order.
                            Keys.onLeftPressed: root.moveTo(subRepeater, subChip.index - 1)
                            Keys.onUpPressed: root.moveTo(subRepeater, subChip.index - 1)
                            Keys.onRightPressed: root.moveTo(subRepeater, subChip.index + 1)
                            Keys.onDownPressed: root.moveTo(subRepeater, subChip.index + 1)
                            FocusRing { shown: subChip.activeFocus; cornerRadius: 8; gap: -1 }
                            height: 28
                            width: root.subChipWidth(subMetrics.advanceWidth)
                            radius: 8
                            border.width: 1
                            color: sel ? Qt.rgba(0.486, 0.227, 0.929, 0.18) : (subMouse.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : Theme.cardInput)
                            border.color: sel ? Theme.brandLight : Theme.borderHard
                            TextMetrics { id: subMetrics; font: subChipFont.font; text: subChip.modelData.label }
                            Label {
                                id: subLabel
                                anchors.centerIn: parent
                                text: subChip.modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                font.bold: subChip.sel
                                color: subChip.sel ? Theme.text : Theme.textDim
                            }
                            MouseArea {
                                id: subMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                property bool stray: false
                                onPressed: (mouse) => { stray = !root.takesPress(subMouse, mouse) }
                                onClicked: if (!stray) subChip.pick()
                            }
                        }
                    }
                }
            }
        }

        TextField {
            id: noteField
            objectName: "noteField"
            Accessible.name: qsTr("Disposition note")
            Layout.fillWidth: true
            text: call.dispositionNote
            placeholderText: qsTr("Add a note (optional)…")
            placeholderTextColor: Theme.textFaint
            color: Theme.text
            font.pixelSize: 12
            leftPadding: 12
            rightPadding: 12
            background: Rectangle {
                radius: 9
                implicitHeight: 36
                color: Theme.cardInput
                border.width: 1
                border.color: noteField.activeFocus ? Theme.brand : Theme.borderHard
            }
            onActiveFocusChanged: if (activeFocus) call.holdWrapup()
            onEditingFinished: call.setDispositionNote(text)
            Keys.onReturnPressed: function(event) {
                event.accepted = true
                // Losing the focus finishes the edit, which hands the note over.
                noteField.focus = false
                root.forceActiveFocus()
            }
        }
    }
}
