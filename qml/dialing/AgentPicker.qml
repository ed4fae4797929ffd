import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "DialerLogic.js" as Logic

// AI agent picker: a trigger showing the choice and a searchable popup list,
// headed by "All Agents" (no agent).
ColumnLayout {
    id: root
    spacing: 2

    property string agentId: ""
    property string agentName: "All Agents"

    signal agentSelected(string id, string name)

    // The name the trigger shows: that of the listed agent with agentId
    // (a host may set the id alone), else agentName.
    readonly property string shownName: {
        const list = dialer.agents
        if (root.agentId !== "") {
            for (let i = 0; i < list.length; ++i) {
                if (list[i].id === root.agentId && list[i].name)
                    return list[i].name
            }
        }
        return root.agentName
    }

    function pick(id, name) {
        root.agentId = id
        root.agentName = name
        root.agentSelected(id, name)
        popup.close()
        search.text = ""
    }

    Button {
        id: trigger
        objectName: "agentTrigger"
        Layout.fillWidth: true
        text: dialer.loadingAgents ? qsTr("Loading…") : root.shownName
        Accessible.name: text
        onClicked: {
            if (popup.opened || popup.visible)
                popup.close()
            else
                popup.open()
        }

        contentItem: RowLayout {
            spacing: 8
            Icon { name: "user"; size: 15; color: Theme.textDim }
            Text {
                objectName: "agentTriggerText"
                Layout.fillWidth: true
                text: trigger.text
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            Icon { name: "chevron-down"; size: 14; color: Theme.textDim }
        }

        background: Rectangle {
            implicitHeight: 42
            radius: 8
            border.width: 1
            color: trigger.hovered ? Qt.rgba(1, 1, 1, 0.04) : Theme.cardInput
            border.color: popup.visible ? Theme.brand
                          : (trigger.hovered ? Theme.borderHover : Theme.borderHard)
            Behavior on color {
                ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
            }
            Behavior on border.color {
                ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
            }

            SpotlightOverlay {
                objectName: "agentSpotlight"
                anchors.fill: parent
                cornerRadius: 8
                tint: Theme.brand
                strength: 0.18
                spotRadius: 180
            }
        }
        FocusRing { shown: trigger.visualFocus; cornerRadius: 8 }
    }

    Popup {
        id: popup
        objectName: "agentPopup"
        y: trigger.height + 4
        width: trigger.width
        padding: 0
        // The height the window leaves below the trigger (less a margin of
        // 8), taken when the popup opens: a long list scrolls within it
        // instead of running out of a short window with its last rows.
        property real roomBelow: 100000
        onAboutToShow: {
            const win = trigger.Window.window
            roomBelow = win ? win.height - trigger.mapToItem(null, 0, trigger.height).y - 4 - 8 : 100000
        }
        // A press on the trigger must not close the popup first, or the
        // trigger's click would open it again instead of closing it.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Takes the focus while open (Tab stays inside); the search box first.
        focus: true
        onOpened: search.forceActiveFocus(Qt.TabFocusReason)
        PopupName { popup: popup; name: qsTr("AI agents") }

        background: Rectangle {
            radius: 12
            color: Theme.bgTop
            border.width: 1
            border.color: Theme.borderHover
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            TextField {
                id: search
                objectName: "agentSearch"
                Layout.fillWidth: true
                Layout.margins: 8
                placeholderText: qsTr("Search agents…")
                color: Theme.text
                Accessible.name: qsTr("Search agents")
                Keys.onDownPressed: {
                    const first = agentList.itemAtIndex(0)
                    if (first)
                        first.forceActiveFocus(Qt.TabFocusReason)
                }
                background: Rectangle {
                    radius: 8
                    color: Theme.card
                    border.width: 1
                    border.color: Theme.borderHard
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.borderHard
            }

            ListView {
                id: agentList
                objectName: "agentList"
                readonly property bool overflow: contentHeight > height
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(44, Math.min(260, contentHeight,
                                                              popup.roomBelow - search.implicitHeight - 16 - 1))
                clip: true
                model: Logic.agentRows(dialer.agents, search.text)
                ScrollBar.vertical: VScrollBar {}

                delegate: ItemDelegate {
                    id: agDel
                    required property var modelData
                    required property int index
                    // Rows from the service may lack a name or an id.
                    readonly property string rowId: modelData.id || ""
                    readonly property string rowName: modelData.name || ""
                    readonly property bool chosen: rowId === root.agentId
                    width: agentList.overflow ? agentList.width - 14 : agentList.width
                    height: 44
                    // A name over a purpose takes 30 of the row's 44 px: with the
                    // style's own padding the purpose would run into the row's
                    // lower edge, and in the last row the list would cut its
                    // descenders. Both lines sit within the row, centred.
                    verticalPadding: 6
                    text: rowName
                    Accessible.name: rowName
                    focusPolicy: Qt.StrongFocus
                    onClicked: root.pick(agDel.rowId, agDel.rowName)
                    onActiveFocusChanged: if (activeFocus) agentList.positionViewAtIndex(agDel.index, ListView.Contain)
                    Keys.onUpPressed: {
                        const prev = agentList.itemAtIndex(agDel.index - 1)
                        if (prev)
                            prev.forceActiveFocus(Qt.TabFocusReason)
                        else
                            search.forceActiveFocus(Qt.TabFocusReason)
                    }
                    Keys.onDownPressed: {
                        const next = agentList.itemAtIndex(agDel.index + 1)
                        if (next)
                            next.forceActiveFocus(Qt.TabFocusReason)
                    }
                    FocusRing { shown: agDel.visualFocus; cornerRadius: 4; gap: -2 }

                    contentItem: ColumnLayout {
                        spacing: 1
                        Text {
                            objectName: "agentRowName"
                            Layout.fillWidth: true
                            text: agDel.rowName
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.bold: agDel.chosen
                            color: agDel.chosen ? Theme.brandLight : Theme.text
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "agentRowPurpose"
                            Layout.fillWidth: true
                            visible: typeof agDel.modelData.purpose === "string" && agDel.modelData.purpose.length > 0
                            text: agDel.modelData.purpose || ""
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: Theme.emerald
                            elide: Text.ElideRight
                        }
                    }

                    background: Rectangle {
                        color: agDel.highlighted ? Theme.cardAlt : "transparent"
                    }
                }
            }
        }
    }
}
