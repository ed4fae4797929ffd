import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The dialer page's middle column: the caller line, the call mode with its
// agent, and the system check. Writes the page's choices for the next call.
ColumnLayout {
    id: midCol
    required property Rectangle page
    property alias agentPicker: agentPicker

    Layout.preferredWidth: 300
    Layout.minimumWidth: 260
    Layout.maximumWidth: 340
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 14

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: fromCol.implicitHeight + 24
        radius: Theme.radiusLg
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: fromCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8

            TokenPicker {
                id: tokenPicker
                objectName: "tokenPicker"
                Layout.fillWidth: true
                tokenId: page.tokenId
                onTokenSelected: function(id) {
                    page.tokenId = id
                    store.setLastTokenId(id)
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: agentCol.implicitHeight + 24
        radius: Theme.radiusLg
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: agentCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    implicitWidth: 26
                    implicitHeight: 26
                    radius: 8
                    color: Theme.brandSoft
                    Icon { anchors.centerIn: parent; name: "user"; size: 14; color: Theme.brand }
                }
                Label {
                    text: qsTr("Call mode")
                    color: Theme.text
                    font.pixelSize: 13
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 10
                color: Theme.cardInput
                border.width: 1
                border.color: Theme.borderHard

                RowLayout {
                    id: modeRow
                    anchors.fill: parent
                    anchors.margins: 3
                    spacing: 3
                    Repeater {
                        id: modeRepeater
                        model: [
                            { k: "manual", t: qsTr("Manual"), i: "mic" },
                            { k: "agent", t: qsTr("AI Agent"), i: "user" }
                        ]
                        Rectangle {
                            id: modeItem
                            required property var modelData
                            readonly property bool active: page.agentMode === modelData.k
                            readonly property alias focusKey: modeMouse
                            function choose() {
                                page.agentMode = modeItem.modelData.k
                                if (page.agentMode === "manual") {
                                    page.agentId = ""
                                    page.agentName = "All Agents"
                                }
                            }
                            // Two equal halves of the row less its spacing.
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            radius: 8
                            color: active ? Theme.brand
                                   : (modeMouse.containsMouse
                                      ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04))
                                      : "transparent")
                            Behavior on color { ColorAnimation { duration: Theme.durFast } }
                            Row {
                                anchors.centerIn: parent
                                spacing: 6
                                Icon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: modeItem.modelData.i
                                    size: 13
                                    color: modeItem.active ? "white" : Theme.textDim
                                }
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modeItem.modelData.t
                                    font.pixelSize: 12
                                    font.bold: modeItem.active
                                    color: modeItem.active ? "white" : Theme.textDim
                                }
                            }
                            MouseArea {
                                id: modeMouse
                                objectName: "mode_" + modeItem.modelData.k
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modeItem.modelData.t
                                Accessible.checkable: true
                                Accessible.checked: modeItem.active
                                // One stop for the pair; the arrows move between them.
                                activeFocusOnTab: modeItem.active
                                onClicked: modeItem.choose()
                                Keys.onSpacePressed: modeItem.choose()
                                Keys.onReturnPressed: modeItem.choose()
                                Keys.onEnterPressed: modeItem.choose()
                                Keys.onLeftPressed: modeMouse.step()
                                Keys.onRightPressed: modeMouse.step()
                                function step() {
                                    // Focused first: this half stops being a Tab stop
                                    // only once it has lost the focus.
                                    const other = modeRepeater.itemAt(modeItem.modelData.k === "manual" ? 1 : 0)
                                    other.focusKey.forceActiveFocus(Qt.TabFocusReason)
                                    other.choose()
                                }
                                FocusRing { shown: modeMouse.activeFocus; cornerRadius: 8 }
                            }
                        }
                    }
                }
            }

            AgentPicker {
                id: agentPicker
                objectName: "agentPicker"
                Layout.fillWidth: true
                visible: page.agentMode === "agent"
                agentId: page.agentId
                onAgentSelected: function(id, name) {
                    page.agentId = id
                    page.agentName = name
                }
            }

            Label {
                objectName: "agentHint"
                Layout.fillWidth: true
                visible: page.agentMode === "agent" && page.agentId === ""
                text: qsTr("Pick an agent, or the call runs in manual mode.")
                color: Theme.amber
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }

    Rectangle {
        id: sysPanel
        objectName: "sysPanel"
        visible: page.hasSystemInfo
        Layout.fillWidth: true
        implicitHeight: sysCol.implicitHeight + 24
        radius: Theme.radiusLg
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        readonly property string overall: page.hasSystemInfo ? systemInfo.overall : ""

        function statusColor(s) {
            if (s === "pass")
                return Theme.green
            if (s === "fail")
                return Theme.red
            return Theme.amber
        }

        ColumnLayout {
            id: sysCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Icon { name: "settings"; size: 15; color: Theme.textDim }
                Label {
                    text: qsTr("System check")
                    color: Theme.text
                    font.pixelSize: 13
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    readonly property color tone: sysPanel.statusColor(sysPanel.overall)
                    implicitHeight: 20
                    implicitWidth: badgeTxt.implicitWidth + 16
                    radius: 10
                    color: Qt.rgba(tone.r, tone.g, tone.b, 0.16)
                    border.width: 1
                    border.color: tone
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("System check: %1").arg(badgeTxt.text)
                    Text {
                        id: badgeTxt
                        objectName: "sysBadge"
                        anchors.centerIn: parent
                        text: sysPanel.overall === "pass" ? qsTr("Ready")
                              : sysPanel.overall === "fail" ? qsTr("Issues")
                              : sysPanel.overall === "checking" ? qsTr("Checking…") : qsTr("OK")
                        color: parent.tone
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
                Rectangle {
                    implicitWidth: 24
                    implicitHeight: 20
                    radius: 6
                    color: recheckHover.containsMouse ? Theme.card : "transparent"
                    Icon { anchors.centerIn: parent; name: "refresh"; size: 12; color: Theme.textDim }
                    MouseArea {
                        id: recheckHover
                        objectName: "recheck"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Check again")
                        activeFocusOnTab: true
                        onClicked: recheckHover.recheck()
                        function recheck() {
                            if (page.hasSystemInfo)
                                systemInfo.refresh()
                        }
                        Keys.onSpacePressed: recheckHover.recheck()
                        Keys.onReturnPressed: recheckHover.recheck()
                        Keys.onEnterPressed: recheckHover.recheck()
                        FocusRing { shown: recheckHover.activeFocus; cornerRadius: 6 }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.borderSoft
            }

            Repeater {
                model: page.hasSystemInfo ? systemInfo.checks : []
                RowLayout {
                    id: checkRow
                    required property var modelData
                    readonly property color tone: sysPanel.statusColor(modelData.status)
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 16
                        implicitHeight: 16
                        radius: 8
                        color: Qt.rgba(checkRow.tone.r, checkRow.tone.g, checkRow.tone.b, 0.18)
                        border.width: 1
                        border.color: checkRow.tone
                        Text {
                            anchors.centerIn: parent
                            text: checkRow.modelData.status === "pass" ? "✓"
                                  : (checkRow.modelData.status === "fail" ? "✕" : "!")
                            color: checkRow.tone
                            font.pixelSize: 9
                            font.bold: true
                        }
                    }
                    Label {
                        text: checkRow.modelData.label
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 12
                    }
                    Item { Layout.fillWidth: true }
                    Label {
                        // Up to 130 px, and narrower (elided) when the card is.
                        Layout.fillWidth: true
                        Layout.preferredWidth: implicitWidth
                        Layout.maximumWidth: 130
                        text: checkRow.modelData.value
                        textFormat: Text.PlainText
                        color: checkRow.tone
                        font.pixelSize: 11
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    // The history page's way in while the left column is left out
    // (a narrow window): every page stays reachable at every size.
    Button {
        id: narrowViewAllBtn
        objectName: "narrowViewAllBtn"
        Layout.fillWidth: true
        implicitHeight: 40
        visible: !page.recentColumn.visible
        text: qsTr("View all calls")
        onClicked: {
            win.navigate("history", false)
            if (page.hasHistory)
                history.refresh()
        }
        contentItem: RowLayout {
            spacing: 7
            Item { Layout.fillWidth: true }
            Icon { name: "clock"; size: 14; color: Theme.textDim }
            Text {
                text: narrowViewAllBtn.text
                color: Theme.textDim
                font.pixelSize: 13
                verticalAlignment: Text.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }
        FocusRing { shown: narrowViewAllBtn.visualFocus; cornerRadius: 10 }
        background: Rectangle {
            radius: 10
            border.width: 1
            border.color: Theme.border
            color: narrowViewAllBtn.hovered
                   ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.025))
                   : Theme.surface
        }
    }

    Item { Layout.fillHeight: true }
}
