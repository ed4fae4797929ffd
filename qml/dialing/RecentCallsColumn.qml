import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QuorbaDialer
import "DialerLogic.js" as Logic
import "ListSync.js" as ListSync

// The dialer page's left column: the active-call card and the recent and
// missed calls. A click on a call puts its number into the page's number field.
ColumnLayout {
    id: leftCol
    objectName: "recentColumn"
    required property Rectangle page

    Layout.preferredWidth: 320
    Layout.minimumWidth: 280
    Layout.maximumWidth: 360
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 16

    // Moves the keyboard focus to row i of the recent calls, scrolled into view.
    function focusRow(i) {
        if (i < 0 || i >= recentList.count)
            return
        // Focused first, then made current: the row that had the focus
        // stops being a Tab stop only once it has lost the focus.
        recentList.positionViewAtIndex(i, ListView.Contain)
        const r = recentList.itemAtIndex(i)
        if (r)
            r.focusKey.forceActiveFocus(Qt.TabFocusReason) // qmllint disable
        recentList.currentIndex = i
    }

    Rectangle {
        id: activeCard
        objectName: "activeCallCard"
        Layout.fillWidth: true
        visible: call.state !== "idle"
        radius: Theme.radiusLg
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Layout.preferredHeight: activeCol.implicitHeight + 28

        ColumnLayout {
            id: activeCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: qsTr("Active call")
                    color: Theme.text
                    font.pixelSize: 14
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "activeDuration"
                    text: Logic.durationText(call.durationSec)
                    color: Theme.textDim
                    font.pixelSize: 13
                    font.family: "monospace"
                }
                Icon { name: "more-vertical"; size: 16; color: Theme.textDim }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 11
                Rectangle {
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 20
                    color: Theme.brandSoft
                    Text {
                        anchors.centerIn: parent
                        text: page.initials(call.agentName, call.number)
                        textFormat: Text.PlainText
                        color: Theme.brand
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    Label {
                        objectName: "activeName"
                        Layout.fillWidth: true
                        text: (call.agentName !== "" && call.agentName !== "All Agents")
                              ? call.agentName : call.number
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 15
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Label {
                        text: call.number
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: 12
                        font.family: "monospace"
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2
                    Repeater {
                        model: 4
                        Rectangle {
                            id: eqBar
                            required property int index
                            readonly property int restHeight: 6 + (index % 2 === 0 ? 10 : 16)
                            anchors.verticalCenter: parent.verticalCenter
                            width: 3
                            radius: 1.5
                            color: Theme.green
                            height: restHeight
                            SequentialAnimation on height {
                                running: call.state === "in-progress"
                                loops: Animation.Infinite
                                NumberAnimation { to: 22; duration: 300 + 60 * eqBar.index }
                                NumberAnimation { to: 8; duration: 300 + 60 * eqBar.index }
                            }
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Repeater {
                    model: [
                        { k: "mute", i: "mic", t: qsTr("Mute") },
                        { k: "hold", i: "pause", t: qsTr("Hold") },
                        { k: "transfer", i: "shuffle", t: qsTr("Transfer") },
                        { k: "end", i: "call-end", t: qsTr("End") }
                    ]
                    ColumnLayout {
                        id: ctl
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 4
                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 38
                            implicitHeight: 38
                            radius: 19
                            color: ctlMouse.containsMouse
                                   ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05))
                                   : "transparent"
                            Behavior on color { ColorAnimation { duration: Theme.durFast } }
                            border.width: 1
                            border.color: ctl.modelData.k === "end" ? Theme.red : Theme.border
                            Icon {
                                anchors.centerIn: parent
                                size: 16
                                name: ctl.modelData.i
                                filled: ctl.modelData.k === "end"
                                color: ctl.modelData.k === "end" ? Theme.red : Theme.textDim
                            }
                            MouseArea {
                                id: ctlMouse
                                objectName: "ctl_" + ctl.modelData.k
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: ctl.modelData.t
                                onClicked: {
                                    if (ctl.modelData.k === "mute")
                                        call.toggleMute()
                                    else if (ctl.modelData.k === "end")
                                        call.hangup()
                                }
                            }
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: ctl.modelData.t
                            color: Theme.textDim
                            font.pixelSize: 10
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: callsCard
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: Theme.radiusLg
        // Filled in bands: the list's layer above draws it again with every
        // frame of the window (see BandedFill.qml).
        color: "transparent"
        border.width: 1
        border.color: Theme.border

        BandedFill {
            anchors.fill: parent
            anchors.margins: callsCard.border.width
            color: Theme.surface
            radius: callsCard.radius - callsCard.border.width
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 18
                Repeater {
                    id: tabRepeater
                    model: [
                        { k: "recent", t: qsTr("Recent") },
                        { k: "missed", t: qsTr("Missed") }
                    ]
                    Item {
                        id: tabItem
                        required property var modelData
                        readonly property bool active: page.tab === modelData.k
                        readonly property int badge: modelData.k === "missed" ? page.missedCount : 0
                        readonly property alias focusKey: tabMouse
                        implicitWidth: tabCol.implicitWidth
                        implicitHeight: tabCol.implicitHeight
                        ColumnLayout {
                            id: tabCol
                            spacing: 6
                            RowLayout {
                                spacing: 6
                                Label {
                                    text: tabItem.modelData.t
                                    font.pixelSize: 14
                                    font.bold: tabItem.active
                                    color: tabItem.active ? Theme.text : Theme.textDim
                                }
                                Rectangle {
                                    objectName: "badge_" + tabItem.modelData.k
                                    visible: tabItem.badge > 0
                                    implicitWidth: 16
                                    implicitHeight: 16
                                    radius: 8
                                    color: Theme.red
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: qsTr("%1 missed").arg(tabItem.badge)
                                    Text {
                                        anchors.centerIn: parent
                                        text: tabItem.badge
                                        color: "white"
                                        font.pixelSize: 10
                                        font.bold: true
                                    }
                                }
                            }
                            Rectangle {
                                Layout.preferredWidth: tabCol.width
                                Layout.preferredHeight: 2
                                radius: 1
                                color: tabItem.active ? Theme.brand : "transparent"
                            }
                        }
                        MouseArea {
                            id: tabMouse
                            objectName: "tab_" + tabItem.modelData.k
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            // One stop for the pair; the arrows move between them.
                            activeFocusOnTab: tabItem.active
                            Accessible.role: Accessible.PageTab
                            Accessible.name: tabItem.modelData.t
                            Accessible.selected: tabItem.active
                            onClicked: page.tab = tabItem.modelData.k
                            Keys.onSpacePressed: page.tab = tabItem.modelData.k
                            Keys.onReturnPressed: page.tab = tabItem.modelData.k
                            Keys.onEnterPressed: page.tab = tabItem.modelData.k
                            Keys.onLeftPressed: tabMouse.step()
                            Keys.onRightPressed: tabMouse.step()
                            function step() {
                                // Focused first: this tab stops being a Tab stop
                                // only once it has lost the focus.
                                const other = tabRepeater.itemAt(tabItem.modelData.k === "recent" ? 1 : 0)
                                other.focusKey.forceActiveFocus(Qt.TabFocusReason)
                                page.tab = other.modelData.k
                            }
                            FocusRing { shown: tabMouse.activeFocus; cornerRadius: 4 }
                        }
                    }
                }
                Item { Layout.fillWidth: true }
            }

            ListView {
                id: recentList
                objectName: "recentList"
                readonly property bool overflow: contentHeight > height
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
                SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
                spacing: 2
                ScrollBar.vertical: VScrollBar {}

                // A history refresh hands over a new list (3 s after
                // every call, when a missed call is logged): the rows
                // follow it by call id, so a row and a click on it
                // outlive the refresh. While a row is held the rows
                // stay as they are and catch up on the release.
                readonly property var source: page.tab === "missed" ? page.missedCalls : page.calls
                // The calls the rows stand for, row i for shown[i].
                property var shown: []
                property bool holding: false
                model: ListModel { id: recentRows }
                function sync() {
                    if (recentList.holding)
                        return
                    recentList.shown = recentList.source
                    ListSync.syncByKey(recentRows, recentList.shown, "key", function (c) {
                        return { key: c && c.id !== undefined && c.id !== null ? String(c.id) : "" }
                    })
                }
                onSourceChanged: sync()
                Component.onCompleted: sync()
                onHoldingChanged: if (!holding) recentCatchUp.restart()
                // After the release and its click.
                Timer { id: recentCatchUp; interval: 0; onTriggered: recentList.sync() }

                delegate: Rectangle {
                    id: row
                    required property int index
                    readonly property var modelData: recentList.shown[index] || ({})
                    readonly property string title: (typeof modelData.prospectName === "string"
                                                     && modelData.prospectName !== "")
                                                    ? modelData.prospectName : (modelData.number || "")
                    readonly property alias focusKey: rowMouse
                    width: recentList.overflow ? recentList.width - 12 : recentList.width
                    height: 58
                    radius: 10
                    color: rowMouse.containsMouse
                           ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.03))
                           : "transparent"
                    Behavior on color { ColorAnimation { duration: Theme.durFast } }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 8
                        spacing: 11

                        Rectangle {
                            implicitWidth: 38
                            implicitHeight: 38
                            radius: 19
                            color: Theme.brandSoft
                            Text {
                                anchors.centerIn: parent
                                text: page.initials(row.modelData.prospectName, row.modelData.number)
                                textFormat: Text.PlainText
                                color: Theme.brand
                                font.pixelSize: 13
                                font.bold: true
                            }
                            // The call's wrap-up has not reached the backend
                            // (yet, or ever: dropped after a day).
                            Rectangle {
                                objectName: "unsentMark"
                                visible: row.modelData.unsent === true || row.modelData.notSaved === true
                                anchors.right: parent.right
                                anchors.top: parent.top
                                width: 12; height: 12; radius: 6
                                color: Theme.amber
                                border.width: 2
                                border.color: Theme.surface
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 13
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    text: row.modelData.number || ""
                                    textFormat: Text.PlainText
                                    color: Theme.textDim
                                    font.pixelSize: 12
                                    font.family: "monospace"
                                }
                                Text {
                                    objectName: "unsentText"
                                    Layout.fillWidth: true
                                    visible: row.modelData.unsent === true || row.modelData.notSaved === true
                                    text: row.modelData.unsent === true ? qsTr("Not saved yet") : qsTr("Not saved")
                                    color: Theme.amber
                                    font.pixelSize: 11
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.alignment: Qt.AlignRight
                            spacing: 3
                            Text {
                                Layout.alignment: Qt.AlignRight
                                text: page.fmtWhen(row.modelData.createdAt)
                                color: Theme.textFaint
                                font.pixelSize: 11
                            }
                            // Red for a missed call alone: the Missed tab's
                            // own rule, so an answered call the customer
                            // ended is green here as it is absent there.
                            Icon {
                                objectName: "directionIcon"
                                Layout.alignment: Qt.AlignRight
                                size: 13
                                name: row.modelData.outbound === true ? "arrow-up-right" : "arrow-down-left"
                                color: Logic.isMissed(row.modelData) ? Theme.red : Theme.green
                            }
                        }
                    }

                    MouseArea {
                        id: rowMouse
                        objectName: "recentRow"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: row.title
                        onPressedChanged: recentList.holding = pressed
                        Accessible.description: (row.modelData.number || "")
                                                + (row.modelData.unsent === true ? ", " + qsTr("not saved to the server yet")
                                                   : row.modelData.notSaved === true ? ", " + qsTr("not saved to the server") : "")
                        // The list is one stop; Up and Down move along it.
                        activeFocusOnTab: row.index === Math.max(0, recentList.currentIndex)
                        onClicked: rowMouse.use()
                        function use() {
                            page.numberField.text = app.normalizePhone(row.modelData.number || "")
                            page.numberField.forceActiveFocus()
                        }
                        Keys.onSpacePressed: rowMouse.use()
                        Keys.onReturnPressed: rowMouse.use()
                        Keys.onEnterPressed: rowMouse.use()
                        Keys.onUpPressed: leftCol.focusRow(row.index - 1)
                        Keys.onDownPressed: leftCol.focusRow(row.index + 1)
                        onActiveFocusChanged: {
                            if (activeFocus) {
                                recentList.currentIndex = row.index
                                recentList.positionViewAtIndex(row.index, ListView.Contain)
                            }
                        }
                        FocusRing { shown: rowMouse.activeFocus; cornerRadius: 10; gap: -2 }
                    }
                }

                Label {
                    objectName: "emptyLabel"
                    anchors.centerIn: parent
                    visible: recentRows.count === 0
                    text: page.tab === "missed" ? qsTr("No missed calls") : qsTr("No recent calls")
                    color: Theme.textFaint
                    font.pixelSize: 13
                }
            }

            Button {
                id: viewAllBtn
                objectName: "viewAllBtn"
                Layout.fillWidth: true
                implicitHeight: 40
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
                        text: viewAllBtn.text
                        color: Theme.textDim
                        font.pixelSize: 13
                        verticalAlignment: Text.AlignVCenter
                    }
                    Item { Layout.fillWidth: true }
                }
                FocusRing { shown: viewAllBtn.visualFocus; cornerRadius: 10 }
                background: Rectangle {
                    radius: 10
                    border.width: 1
                    border.color: Theme.border
                    color: viewAllBtn.hovered
                           ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.025))
                           : "transparent"
                }
            }
        }
    }
}
