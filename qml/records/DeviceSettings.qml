import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QuorbaDialer

// The settings popup: presence, microphone and speaker, keypad tones, the
// wrap-up length and the numbers that ring this dialer. Every control acts on
// the back end at once and the back end keeps the choice, so there is nothing
// to confirm and closing keeps everything. The main window owns one instance.
Popup {
    id: root

    // The "Set inbound" section shows its list; closed again at every close.
    property bool inboundExpanded: false

    // A popup taller than the window scrolls instead of running off it.
    readonly property real room: Overlay.overlay ? Overlay.overlay.height - 24 : 100000

    modal: true
    focus: true
    padding: 0
    width: 380
    height: Math.min(body.implicitHeight, room)
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onClosed: inboundExpanded = false

    PopupName { popup: root; name: qsTr("Settings") }

    function toggleInbound() {
        inboundExpanded = !inboundExpanded
        if (inboundExpanded)
            dialer.loadInboundNumbers()
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.78)
        Behavior on opacity {
            NumberAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
        }
    }

    background: Rectangle {
        radius: 16
        color: Theme.bgTop
        border.width: 1
        border.color: Theme.borderHover
    }

    // One audio device chooser: a heading over a drop-down of the devices
    // handed in, with the chosen one current. It reports only the agent's own
    // choice (`picked`); the host turns that into the back-end call.
    component DeviceRow: ColumnLayout {
        id: deviceRow

        property string title: ""
        property string icon: ""
        property var devices: []
        property string selectedId: ""

        signal picked(string id)

        // True from a new list until the event loop turns: a chosen id that
        // arrives with the same notification as its list (in either order)
        // places the current row again; an id arriving alone does not.
        property bool freshList: false

        spacing: 7

        onDevicesChanged: {
            combo.sync()
            freshList = true
            listTurn.restart()
        }
        onSelectedIdChanged: {
            if (freshList)
                combo.sync()
        }

        Timer {
            id: listTurn
            interval: 0
            onTriggered: deviceRow.freshList = false
        }

        RowLayout {
            spacing: 8
            Icon {
                name: deviceRow.icon
                size: 17
                color: Theme.textDim
            }
            Text {
                text: deviceRow.title
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
            }
        }

        ComboBox {
            id: combo
            objectName: "deviceCombo"
            Layout.fillWidth: true
            textRole: "name"
            hoverEnabled: true
            // Until the audio server answers, the list is not known.
            displayText: deviceRow.devices.length > 0 ? currentText
                         : audioDevices.serverAnswering ? qsTr("No devices found")
                         : qsTr("The audio server does not answer")
            Accessible.name: deviceRow.title
            // A screen reader hears the chosen device, which the box does not publish.
            Accessible.description: combo.displayText
            FocusRing { shown: combo.visualFocus; cornerRadius: 8 }

            // The current row: the chosen device, else (none chosen) the
            // system default, else the first; the model is set here so that
            // list and row change together.
            function sync() {
                const list = deviceRow.devices || []
                combo.model = list
                let found = -1
                for (let i = 0; i < list.length; ++i) {
                    const d = list[i]
                    if (deviceRow.selectedId === "" ? d.isDefault === true : d.id === deviceRow.selectedId) {
                        found = i
                        break
                    }
                }
                combo.currentIndex = found >= 0 ? found : (list.length > 0 ? 0 : -1)
            }

            onActivated: function (index) {
                const list = deviceRow.devices || []
                if (index >= 0 && index < list.length)
                    deviceRow.picked(String(list[index].id))
            }

            Component.onCompleted: sync()

            contentItem: Text {
                leftPadding: 12
                rightPadding: 30
                text: combo.displayText
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            indicator: Icon {
                x: combo.width - width - 12
                y: (combo.height - height) / 2
                name: "chevron-down"
                size: 16
                color: Theme.textDim
            }

            background: Rectangle {
                implicitHeight: 44
                radius: 9
                border.width: 1
                color: combo.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.10) : Theme.cardInput
                border.color: combo.popup.visible ? Theme.brand
                              : (combo.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.45) : Theme.borderHard)
                Behavior on color {
                    ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
                }
                Behavior on border.color {
                    ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
                }

                SpotlightOverlay {
                    anchors.fill: parent
                    cornerRadius: 9
                    tint: Theme.brand
                    strength: 0.16
                    spotRadius: 200
                }
            }

            delegate: ItemDelegate {
                id: deviceItem
                required property var modelData
                required property int index
                readonly property string label: (modelData.name || "") + (modelData.isDefault ? qsTr("  (default)") : "")

                width: combo.width - 8
                hoverEnabled: true
                highlighted: combo.highlightedIndex === index
                text: label

                contentItem: RowLayout {
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: deviceItem.label
                        textFormat: Text.PlainText
                        color: (deviceItem.hovered || deviceItem.highlighted) ? Theme.text : Theme.textDim
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        Behavior on color { ColorAnimation { duration: Theme.durFast } }
                    }
                    Icon {
                        objectName: "selectedMark"
                        visible: deviceItem.modelData.selected === true
                        name: "check"
                        size: 15
                        color: Theme.brandLight
                    }
                }

                background: Rectangle {
                    radius: 7
                    border.width: 1
                    color: deviceItem.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.14)
                           : (deviceItem.highlighted ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                    border.color: deviceItem.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.32) : "transparent"
                    Behavior on color { ColorAnimation { duration: Theme.durFast } }
                    Behavior on border.color { ColorAnimation { duration: Theme.durFast } }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: deviceItem.hovered ? 3 : 0
                        height: parent.height * 0.55
                        radius: 2
                        color: Theme.brand
                        Behavior on width {
                            NumberAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
                        }
                    }
                }
            }

            PopupName { popup: combo.popup; name: deviceRow.title }

            popup: Popup {
                y: combo.height + 4
                width: combo.width
                padding: 4
                implicitHeight: Math.min(contentItem.implicitHeight + 8, 260)

                background: Rectangle {
                    radius: 10
                    color: Theme.bgTop
                    border.width: 1
                    border.color: Theme.borderHover
                }

                contentItem: ListView {
                    clip: true
                    // Icons scrolled out of sight stay inside under the software renderer; only
                    // while open, as one on in a hidden popup breaks the window's teardown (see Icon.qml).
                    SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && combo.popup.opened
                    implicitHeight: contentHeight
                    boundsBehavior: Flickable.StopAtBounds
                    // The combo box's own delegate model; its C++ type is not exposed to qmllint.
                    model: combo.delegateModel // qmllint disable type
                    currentIndex: combo.highlightedIndex
                    ScrollBar.vertical: VScrollBar {}
                }
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        implicitHeight: 1
        color: Theme.borderHard
    }

    component Heading: RowLayout {
        property alias icon: headingIcon.name
        property alias title: headingText.text
        spacing: 8
        Icon {
            id: headingIcon
            size: 17
            color: Theme.textDim
        }
        Text {
            id: headingText
            color: Theme.text
            font.pixelSize: 13
            font.bold: true
        }
    }

    component StepButton: AbstractButton {
        id: stepButton
        implicitWidth: 34
        implicitHeight: 34
        hoverEnabled: true
        contentItem: Text {
            text: stepButton.text
            color: Theme.text
            font.pixelSize: 18
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: stepButton.hovered ? Theme.cardAlt : "transparent"
        }
        FocusRing { shown: stepButton.visualFocus; cornerRadius: 8; gap: 1 }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        clip: true
        // Icons scrolled out of sight stay inside under the software renderer; only
        // while open, as one on in a hidden popup breaks the window's teardown (see Icon.qml).
        SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && root.opened
        contentWidth: width
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        // Kept clear of the rounded corners.
        ScrollBar.vertical: VScrollBar { topPadding: 16; bottomPadding: 16 }

        FocusScroller { flickable: scroller }

        ColumnLayout {
            id: body
            width: scroller.width
            spacing: 18

            // Header
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.leftMargin: 20
                Layout.rightMargin: 16
                spacing: 10
                Icon {
                    name: "settings"
                    size: 19
                    color: Theme.text
                }
                Text {
                    text: qsTr("Settings")
                    color: Theme.text
                    font.pixelSize: 17
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    id: closeButton
                    objectName: "closeButton"
                    implicitWidth: 30
                    implicitHeight: 30
                    hoverEnabled: true
                    Accessible.name: qsTr("Close settings")
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "x"
                            size: 17
                            color: Theme.textDim
                        }
                    }
                    background: Rectangle {
                        radius: 8
                        color: closeButton.hovered ? Theme.card : "transparent"
                    }
                    FocusRing { shown: closeButton.visualFocus; cornerRadius: 8; gap: 1 }
                    onClicked: root.close()
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }

            // Availability
            RowLayout {
                id: availabilityRow
                objectName: "availabilityRow"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                visible: availability.showToggle
                spacing: 10
                ColumnLayout {
                    spacing: 1
                    Text {
                        text: qsTr("Availability")
                        color: Theme.text
                        font.pixelSize: 13
                        font.bold: true
                    }
                    Text {
                        objectName: "availabilityStatus"
                        text: availability.isAvailable ? qsTr("You can receive and make calls") : qsTr("You're offline")
                        color: Theme.textFaint
                        font.pixelSize: 11
                    }
                }
                Item { Layout.fillWidth: true }
                StatusToggle {
                    objectName: "presenceToggle"
                    mode: availability.mode
                    updating: availability.updating
                    onPick: function (mode) { availability.setMode(mode) }
                }
            }
            Divider { visible: availabilityRow.visible }

            DeviceRow {
                objectName: "microphoneRow"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                title: qsTr("Microphone")
                icon: "mic"
                devices: audioDevices.inputs
                selectedId: audioDevices.inputId
                onPicked: function (id) { audioDevices.setInputId(id) }
            }
            DeviceRow {
                objectName: "speakerRow"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                title: qsTr("Speaker")
                icon: "volume"
                devices: audioDevices.outputs
                selectedId: audioDevices.outputId
                onPicked: function (id) { audioDevices.setOutputId(id) }
            }
            Divider {}

            // Keypad tones
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 7
                Heading { icon: "keypad"; title: qsTr("Keypad tones") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Play a touch-tone when you press a number. You only hear it — it is never sent to the caller.")
                        color: Theme.textFaint
                        font.pixelSize: 11
                        wrapMode: Text.WordWrap
                    }
                    Switch {
                        id: tonesSwitch
                        objectName: "tonesSwitch"
                        checked: dtmf.enabled
                        Accessible.name: qsTr("Keypad tones")
                        // The style's switch in the theme's colours: its
                        // stock greys left on and off alike on the dark theme.
                        palette.dark: Theme.green
                        palette.midlight: Theme.dark ? Qt.rgba(1, 1, 1, 0.16) : "#D5D8DE"
                        palette.window: "white"
                        palette.mid: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : Qt.rgba(0, 0, 0, 0.25)
                        onToggled: dtmf.enabled = checked
                        FocusRing { shown: tonesSwitch.visualFocus; cornerRadius: 12 }
                    }
                }
            }
            Divider {}
            Divider {}

            // Data collection after a call: the wrap-up length
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 7
                Heading { icon: "clipboard"; title: qsTr("Data collection after call") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Keep entering data for this long after a call ends.")
                        color: Theme.textFaint
                        font.pixelSize: 11
                        wrapMode: Text.WordWrap
                    }
                    Rectangle {
                        objectName: "wrapupStepper"
                        implicitWidth: stepRow.implicitWidth + 6
                        implicitHeight: 38
                        radius: 9
                        color: Theme.cardInput
                        border.width: 1
                        border.color: Theme.borderHard
                        Row {
                            id: stepRow
                            anchors.centerIn: parent
                            StepButton {
                                objectName: "wrapupMinus"
                                text: "\u2212"
                                Accessible.name: qsTr("Shorter data collection after call")
                                onClicked: call.wrapupSeconds = Math.max(0, call.wrapupSeconds - 5)
                            }
                            Text {
                                objectName: "wrapupValue"
                                width: 54
                                anchors.verticalCenter: parent.verticalCenter
                                horizontalAlignment: Text.AlignHCenter
                                text: call.wrapupSeconds + "s"
                                color: Theme.text
                                font.pixelSize: 14
                                font.bold: true
                                font.family: "monospace"
                                Accessible.name: qsTr("Data collection after call: %1 seconds").arg(call.wrapupSeconds)
                            }
                            StepButton {
                                objectName: "wrapupPlus"
                                text: "+"
                                Accessible.name: qsTr("Longer data collection after call")
                                onClicked: call.wrapupSeconds = Math.min(600, call.wrapupSeconds + 5)
                            }
                        }
                    }
                }
                Text {
                    objectName: "wrapupNote"
                    text: call.wrapupSeconds === 0 ? qsTr("Off — data saves immediately when the call ends.")
                                                   : qsTr("Default is 20s.")
                    color: Theme.textFaint
                    font.pixelSize: 10
                }
            }
            Divider {}

            // Which of the account's numbers ring this dialer
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 8

                Rectangle {
                    id: inboundHeader
                    objectName: "inboundHeader"
                    Layout.fillWidth: true
                    implicitHeight: 44
                    radius: 10
                    color: (inboundArea.containsMouse || root.inboundExpanded) ? Theme.card : "transparent"
                    border.width: 1
                    border.color: root.inboundExpanded ? Theme.borderHard : "transparent"

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Set inbound")
                    Accessible.description: qsTr("Pick which numbers ring this dialer")
                    Accessible.onPressAction: root.toggleInbound()
                    Accessible.checkable: true
                    Accessible.checked: root.inboundExpanded
                    activeFocusOnTab: true
                    Keys.onSpacePressed: root.toggleInbound()
                    Keys.onReturnPressed: root.toggleInbound()
                    Keys.onEnterPressed: root.toggleInbound()
                    FocusRing { shown: inboundHeader.activeFocus; cornerRadius: 10; gap: 1 }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 9
                        Icon {
                            name: "arrow-down-right"
                            size: 17
                            color: Theme.textDim
                        }
                        ColumnLayout {
                            spacing: 0
                            Text {
                                text: qsTr("Set inbound")
                                color: Theme.text
                                font.pixelSize: 13
                                font.bold: true
                            }
                            Text {
                                text: qsTr("Pick which numbers ring this dialer")
                                color: Theme.textFaint
                                font.pixelSize: 11
                            }
                        }
                        Item { Layout.fillWidth: true }
                        LoadingBar {
                            objectName: "inboundLoading"
                            Layout.preferredWidth: 60
                            running: dialer.loadingInbound
                        }
                        Icon {
                            name: root.inboundExpanded ? "chevron-up" : "chevron-down"
                            size: 16
                            color: Theme.textDim
                        }
                    }

                    MouseArea {
                        id: inboundArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.toggleInbound()
                    }
                }

                ListView {
                    id: inboundList
                    objectName: "inboundList"
                    readonly property bool overflow: contentHeight > height
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 168)
                    visible: root.inboundExpanded && count > 0
                    clip: true
                    // Icons scrolled out of sight stay inside under the software renderer; only
                    // while open, as one on in a hidden popup breaks the window's teardown (see Icon.qml).
                    SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && root.opened
                    spacing: 6
                    boundsBehavior: Flickable.StopAtBounds
                    model: dialer.inboundNumbers
                    ScrollBar.vertical: VScrollBar {}

                    delegate: Item {
                        id: inboundRow
                        required property var modelData
                        required property int index
                        readonly property bool canToggle: !modelData.hasAgent
                        readonly property bool isOn: modelData.enabled === true

                        width: inboundList.width - (inboundList.overflow ? 14 : 0)
                        height: 38

                        RowLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8

                            Icon {
                                objectName: "inboundPhone"
                                name: "phone-fill"
                                filled: true
                                size: 14
                                color: inboundRow.isOn ? Theme.green : Theme.textFaint
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    text: inboundRow.modelData.number || ""
                                    textFormat: Text.PlainText
                                    color: Theme.text
                                    font.pixelSize: 13
                                    font.family: "monospace"
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "agentNote"
                                    visible: inboundRow.modelData.hasAgent === true
                                    text: qsTr("AI agent assigned — unassign first")
                                    color: Theme.amber
                                    font.pixelSize: 9
                                }
                            }
                            AbstractButton {
                                id: unassignButton
                                objectName: "unassignButton"
                                visible: inboundRow.modelData.hasAgent === true
                                implicitHeight: 24
                                leftPadding: 9
                                rightPadding: 9
                                hoverEnabled: true
                                text: qsTr("Unassign")
                                contentItem: Text {
                                    text: unassignButton.text
                                    color: Theme.amber
                                    font.pixelSize: 11
                                    font.bold: true
                                    verticalAlignment: Text.AlignVCenter
                                }
                                background: Rectangle {
                                    radius: 7
                                    border.width: 1
                                    border.color: Theme.amber
                                    color: unassignButton.hovered ? Theme.cardAlt : "transparent"
                                }
                                FocusRing { shown: unassignButton.visualFocus; cornerRadius: 7; gap: 1 }
                                onClicked: dialer.unassignInbound(inboundRow.modelData.id)
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                            }
                            Rectangle {
                                id: inboundSwitch
                                objectName: "inboundSwitch"
                                implicitWidth: 40
                                implicitHeight: 22
                                radius: 11
                                color: inboundRow.isOn ? Theme.green : Theme.cardAlt
                                opacity: inboundRow.canToggle ? 1 : 0.4

                                Accessible.role: Accessible.CheckBox
                                Accessible.name: qsTr("Inbound calls to %1").arg(inboundRow.modelData.number || "")
                                Accessible.checkable: true
                                Accessible.checked: inboundRow.isOn
                                // Space toggles, as the switch's click does.
                                activeFocusOnTab: inboundRow.canToggle
                                Keys.onSpacePressed: dialer.setInbound(inboundRow.modelData.id, !inboundRow.isOn)
                                onActiveFocusChanged: if (activeFocus) inboundList.positionViewAtIndex(inboundRow.index, ListView.Contain)
                                FocusRing { shown: inboundSwitch.activeFocus; cornerRadius: 11; gap: 2 }

                                Rectangle {
                                    objectName: "knob"
                                    x: inboundRow.isOn ? 21 : 3
                                    y: 3
                                    width: 16
                                    height: 16
                                    radius: 8
                                    color: "white"
                                    Behavior on x { NumberAnimation { duration: 150 } }
                                }

                                MouseArea {
                                    objectName: "switchArea"
                                    anchors.fill: parent
                                    enabled: inboundRow.canToggle
                                    cursorShape: inboundRow.canToggle ? Qt.PointingHandCursor : Qt.ArrowCursor
                                    onClicked: dialer.setInbound(inboundRow.modelData.id, !inboundRow.isOn)
                                }
                            }
                        }
                    }
                }

                Text {
                    objectName: "inboundEmpty"
                    visible: root.inboundExpanded && !dialer.loadingInbound && dialer.inboundNumbers.length === 0
                    text: qsTr("No numbers found for your account.")
                    color: Theme.textFaint
                    font.pixelSize: 11
                }
            }

            Text {
                objectName: "settingsFooter"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 20
                text: call.state === "idle" ? qsTr("Audio devices apply on your next call.")
                                            : qsTr("Audio changes take effect on your next call.")
                color: Theme.textFaint
                font.pixelSize: 11
                wrapMode: Text.WordWrap
            }
        }
    }
}
