import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer
import "HistoryLogic.js" as Logic

// The history page: the agent's calls (newest first, "All" / "Incomplete",
// further pages as the list nears its end, a call-back button per row) and,
// beside them, the opened call's details (HistoryDetailsPanel): its facts,
// its transcript and the prospect it belongs to. The rows and the details
// are the history service's; the page keeps only its filter and the contact
// card's expansion.
Rectangle {
    id: root

    color: "transparent"

    // "all" or "incomplete"; anything but "incomplete" shows every row.
    property string filter: "all"
    readonly property var shownCalls: Logic.shownCalls(history.calls, filter)

    function fmtDur(sec) { return Logic.fmtDur(sec) }
    function fmtDurLong(sec) { return Logic.fmtDurLong(sec) }
    function fmtDate(iso) { return Logic.fmtDate(iso) }
    function fmtTime(iso) { return Logic.fmtTime(iso) }
    function fmtClock(iso) { return Logic.fmtClock(iso) }
    function isComplete(st) { return Logic.isComplete(st) }
    function statusLabel(st) { return Logic.statusLabel(st) }
    // The inbound green: the pale mint reads on the dark canvas only; the
    // light theme takes its own green.
    readonly property color inboundColor: Theme.dark ? "#6ee7b7" : Theme.green

    function statusColor(st) {
        switch (Logic.statusTone(st)) {
        case "ok": return "#22c55e"
        case "wait": return "#eab308"
        case "busy": return "#f97316"
        case "fail": return Theme.red
        default: return Theme.textDim
        }
    }

    // The list's Tab stop is its first row, whatever calls join above the
    // rows it was filled with, until the agent puts the focus on a row:
    // from then on it is the view's current row (which stays on its call
    // as rows join above it), until the focus leaves the list from the
    // first row.
    property bool rowChosen: false
    readonly property int stopRow: rowChosen ? Math.max(0, callsList.currentIndex) : 0

    // Moves the keyboard focus to row i of the calls, scrolled into view.
    function focusRow(i) {
        if (i < 0 || i >= callsList.count)
            return
        // Focused first, then made current: the row that had the focus
        // stops being a Tab stop only once it has lost the focus.
        callsList.positionViewAtIndex(i, ListView.Contain)
        const r = callsList.itemAtIndex(i)
        if (r)
            r.focusKey.forceActiveFocus(Qt.TabFocusReason) // qmllint disable
        callsList.currentIndex = i
    }

    // Calls a row's number back: at once from the saved caller line, or,
    // without one, through the dialer page, where the agent picks a line.
    function callBack(num) {
        if (num === undefined || num === null || num === "")
            return
        const tokenId = store.lastTokenId()
        if (tokenId !== undefined && tokenId !== null && tokenId !== "")
            call.dial(num, tokenId, "", "All Agents")
        else
            app.requestDial(num)
    }

    Component.onCompleted: history.refresh()

    // The list's rows by call id, so that a new list value (each page, each
    // name found) keeps the rows that stay and the scroll position.
    ListModel { id: rowsModel }
    // The filter the rows were last synced for: the other filter's list
    // starts at its top, not at the offset the list it replaces had.
    property string syncedFilter: filter
    // Set while the rows follow a new shownCalls. A scroll that this
    // causes asks for the next page only once it is done: the service
    // announces the page it starts through history.calls at once, which
    // would make shownCalls change again inside its own change.
    property bool syncingRows: false
    onShownCallsChanged: {
        syncingRows = true
        Logic.syncRows(rowsModel, shownCalls, Theme.stagger, Date.now())
        if (syncedFilter !== filter) {
            syncedFilter = filter
            rowChosen = false
            callsList.currentIndex = 0
            callsList.positionViewAtBeginning()
        }
        syncingRows = false
    }

    // Further rows as the end of the list comes near.
    function loadMoreIfNear() {
        if (Logic.wantsMore(history.hasMore, history.loadingMore, history.loadingCalls,
                            callsList.contentY - callsList.originY, callsList.height, callsList.contentHeight))
            history.loadMore()
    }
    Timer {
        id: loadMoreAfterSync
        interval: 0
        onTriggered: root.loadMoreIfNear()
    }

    Item {
        id: content
        objectName: "content"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Theme.pagePadV
        width: Math.min(980, root.width - 2 * Theme.pagePadH)
        height: root.height - 2 * Theme.pagePadV

        RowLayout {
            anchors.fill: parent
            spacing: 20

            // ---- The call list ----
            Rectangle {
                id: listCard
                objectName: "listCard"
                Layout.preferredWidth: 340
                Layout.fillHeight: true
                radius: Theme.radiusXl
                // Filled in bands: the list's layer above draws it again
                // with every frame of the window (see BandedFill.qml).
                color: "transparent"
                border.width: 1
                border.color: Theme.border

                BandedFill {
                    anchors.fill: parent
                    anchors.margins: listCard.border.width
                    color: Theme.surface
                    radius: listCard.radius - listCard.border.width
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Recent calls")
                            color: Theme.text
                            font.pixelSize: 15
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        AbstractButton {
                            id: refreshBtn
                            objectName: "refreshBtn"
                            implicitWidth: 30
                            implicitHeight: 30
                            text: qsTr("Refresh")
                            hoverEnabled: true
                            enabled: !history.loadingCalls
                            onClicked: history.refresh()
                            focusPolicy: Qt.StrongFocus
                            FocusRing { shown: refreshBtn.visualFocus; cornerRadius: 8 }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            background: Rectangle {
                                radius: 8
                                color: refreshBtn.hovered ? Theme.card : "transparent"
                            }
                            contentItem: Item {
                                Icon {
                                    anchors.centerIn: parent
                                    name: "refresh"
                                    size: 17
                                    color: Theme.textDim
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "filterSwitch"
                        Layout.fillWidth: true
                        implicitHeight: 32
                        radius: 9
                        color: Theme.cardInput
                        border.width: 1
                        border.color: Theme.borderHard

                        Row {
                            anchors.fill: parent
                            anchors.margins: 3
                            Repeater {
                                model: [
                                    { key: "all", text: qsTr("All") },
                                    { key: "incomplete", text: qsTr("Incomplete") }
                                ]
                                delegate: AbstractButton {
                                    id: seg
                                    required property var modelData
                                    readonly property bool active: root.filter === modelData.key
                                    objectName: "filter_" + modelData.key
                                    width: parent.width / 2
                                    height: parent.height
                                    text: modelData.text
                                    Accessible.role: Accessible.PageTab
                                    Accessible.name: modelData.text
                                    Accessible.selected: seg.active
                                    focusPolicy: Qt.StrongFocus
                                    onClicked: root.filter = modelData.key
                                    FocusRing { shown: seg.visualFocus; cornerRadius: 7; gap: 1 }
                                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    background: Rectangle {
                                        radius: 7
                                        color: seg.active ? Theme.brand : "transparent"
                                    }
                                    contentItem: Label {
                                        text: seg.text
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        font.pixelSize: 12
                                        font.bold: seg.active
                                        color: seg.active ? "white" : Theme.textDim
                                    }
                                }
                            }
                        }
                    }

                    LoadingBar {
                        objectName: "listLoading"
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        running: history.loadingCalls
                    }

                    Label {
                        id: emptyText
                        objectName: "emptyText"
                        Layout.fillWidth: true
                        visible: !history.loadingCalls && root.shownCalls.length === 0
                        topPadding: 20
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: Logic.emptyText(history.callsError, root.filter,
                                              qsTr("No incomplete calls"), qsTr("No calls yet"))
                        textFormat: Text.PlainText
                        color: Theme.textFaint
                        font.pixelSize: 12
                    }

                    ListView {
                        id: callsList
                        objectName: "callsList"
                        readonly property bool overflow: contentHeight > height
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
                        SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
                        spacing: 4
                        boundsBehavior: Flickable.StopAtBounds
                        model: rowsModel
                        ScrollBar.vertical: VScrollBar {}

                        onActiveFocusChanged: {
                            if (!activeFocus)
                                root.rowChosen = currentIndex > 0
                        }

                        // Scrolling is the only trigger for further rows.
                        onContentYChanged: {
                            if (root.syncingRows)
                                loadMoreAfterSync.restart()
                            else
                                root.loadMoreIfNear()
                        }

                        footer: Item {
                            objectName: "pageFooter"
                            width: callsList.width
                            height: history.loadingMore ? 24 : 0
                            visible: history.loadingMore
                            LoadingBar {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 24
                                anchors.rightMargin: 24
                                anchors.verticalCenter: parent.verticalCenter
                                running: history.loadingMore
                            }
                        }

                        delegate: Rectangle {
                            id: cd
                            required property int index
                            required property string key
                            required property int wait
                            required property real born
                            required property bool fresh
                            readonly property var row: root.shownCalls[index] || ({})
                            readonly property string number: typeof row.number === "string" ? row.number : ""
                            readonly property string prospectName: typeof row.prospectName === "string" ? row.prospectName : ""
                            readonly property string agentName: typeof row.agentName === "string" ? row.agentName : ""
                            readonly property string when: root.fmtTime(row.createdAt)
                            readonly property string timeText: when + (agentName !== "" ? "  ·  " + agentName : "")
                            // The agent's name takes a line of its own under the time
                            // when both do not fit on one beside the status.
                            readonly property bool agentOwnLine: agentName !== "" && when !== ""
                                                                 && Math.ceil(timeLineMetrics.advanceWidth) > textCol.width
                            readonly property bool sel: history.openCallId !== "" && history.openCallId === row.id

                            objectName: "row" + index
                            readonly property alias focusKey: ma
                            // The view gives its current row the focus when that row
                            // moves (calls joining above it); the keys belong to the
                            // row's click area, which has the focus ring.
                            onActiveFocusChanged: {
                                if (activeFocus)
                                    ma.forceActiveFocus(Qt.TabFocusReason)
                            }
                            width: callsList.overflow ? callsList.width - 14 : callsList.width
                            height: 64
                            radius: 12
                            // White hover on the light theme's white card would not show.
                            color: sel ? Theme.brandSoft
                                 : ma.containsMouse ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.035))
                                 : "transparent"

                            // A row fades in once, when it joins the list; one made
                            // later (scrolled to) shows at once.
                            Component.onCompleted: {
                                if (!fresh)
                                    return
                                rowsModel.setProperty(index, "fresh", false)
                                const pause = Logic.entranceWait(wait, Date.now() - born, Theme.dur)
                                if (pause < 0)
                                    return
                                entrancePause.duration = pause
                                opacity = 0
                                entrance.start()
                            }
                            SequentialAnimation {
                                id: entrance
                                PauseAnimation { id: entrancePause }
                                NumberAnimation {
                                    target: cd
                                    property: "opacity"
                                    to: 1
                                    duration: Theme.dur
                                    easing.type: Easing.BezierSpline
                                    easing.bezierCurve: Theme.easeCurve
                                }
                            }

                            MouseArea {
                                id: ma
                                objectName: "ma"
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: (cd.number !== "" ? cd.number : qsTr("Unknown")) + ", "
                                                 + root.statusLabel(cd.row.status) + ", " + root.fmtTime(cd.row.createdAt)
                                                 + (cd.row.unsent === true ? ", " + qsTr("not saved to the server yet")
                                                    : cd.row.notSaved === true ? ", " + qsTr("not saved to the server") : "")
                                Accessible.onPressAction: history.openCall(cd.row.id)
                                onClicked: history.openCall(cd.row.id)
                                // The list is one stop; Up and Down move along it. A
                                // focused row stays one until it loses the focus.
                                activeFocusOnTab: cd.index === root.stopRow || ma.activeFocus
                                Keys.onSpacePressed: history.openCall(cd.row.id)
                                Keys.onReturnPressed: history.openCall(cd.row.id)
                                Keys.onEnterPressed: history.openCall(cd.row.id)
                                Keys.onUpPressed: root.focusRow(cd.index - 1)
                                Keys.onDownPressed: root.focusRow(cd.index + 1)
                                onActiveFocusChanged: {
                                    if (activeFocus) {
                                        // Current first: the stop never leaves the focused row.
                                        callsList.currentIndex = cd.index
                                        root.rowChosen = true
                                        callsList.positionViewAtIndex(cd.index, ListView.Contain)
                                    }
                                }
                                FocusRing { shown: ma.activeFocus; cornerRadius: 12; gap: -2 }
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                spacing: 10

                                Rectangle {
                                    objectName: "disc"
                                    implicitWidth: 32
                                    implicitHeight: 32
                                    radius: 16
                                    color: cd.row.outbound === true ? Qt.rgba(0.486, 0.227, 0.929, 0.18)
                                                                    : Qt.rgba(0.13, 0.77, 0.37, 0.18)
                                    Icon {
                                        anchors.centerIn: parent
                                        name: cd.row.outbound === true ? "arrow-up-right" : "arrow-down-right"
                                        size: 17
                                        color: cd.row.outbound === true ? Theme.brandLight : root.inboundColor
                                    }
                                    // The call's wrap-up has not reached the backend
                                    // (yet, or ever: dropped after a day).
                                    Rectangle {
                                        objectName: "unsentMark"
                                        visible: cd.row.unsent === true || cd.row.notSaved === true
                                        anchors.right: parent.right
                                        anchors.top: parent.top
                                        anchors.rightMargin: -2
                                        anchors.topMargin: -2
                                        width: 12; height: 12; radius: 6
                                        color: Theme.amber
                                        border.width: 2
                                        border.color: Theme.surface
                                    }
                                }

                                ColumnLayout {
                                    id: textCol
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignVCenter
                                    spacing: 1
                                    TextMetrics {
                                        id: timeLineMetrics
                                        font: timeLine.font
                                        text: cd.timeText
                                    }
                                    Label {
                                        id: numberText
                                        objectName: "numberText"
                                        Layout.fillWidth: true
                                        text: cd.number !== "" ? cd.number : qsTr("Unknown")
                                        textFormat: Text.PlainText
                                        color: Theme.text
                                        font.pixelSize: 13
                                        font.bold: true
                                        font.family: "monospace"
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        objectName: "nameText"
                                        Layout.fillWidth: true
                                        visible: cd.prospectName !== ""
                                        text: cd.prospectName
                                        textFormat: Text.PlainText
                                        color: Theme.textDim
                                        font.pixelSize: 10
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        id: timeLine
                                        objectName: "timeText"
                                        Layout.fillWidth: true
                                        text: cd.agentOwnLine ? cd.when : cd.timeText
                                        textFormat: Text.PlainText
                                        color: Theme.textFaint
                                        font.pixelSize: 10
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        objectName: "agentText"
                                        Layout.fillWidth: true
                                        visible: cd.agentOwnLine
                                        text: cd.agentName
                                        textFormat: Text.PlainText
                                        color: Theme.textFaint
                                        font.pixelSize: 10
                                        elide: Text.ElideRight
                                    }
                                }

                                // The number is what the row is for: the status
                                // takes what is left beside the whole number,
                                // never more than it needs.
                                ColumnLayout {
                                    id: statusCol
                                    // Margins, disc, call-back button and the three gaps.
                                    readonly property real room: cd.width - 20 - 32 - 36 - 30
                                                                 - Math.ceil(numberMetrics.advanceWidth) - 1
                                    readonly property real needed: Math.ceil(Math.max(statusMetrics.advanceWidth,
                                                                                      durationText.implicitWidth)) + 1
                                    readonly property real fit: Math.max(Math.ceil(durationText.implicitWidth),
                                                                         Math.min(needed, Math.floor(room)))
                                    Layout.alignment: Qt.AlignVCenter
                                    Layout.minimumWidth: fit
                                    Layout.preferredWidth: fit
                                    Layout.maximumWidth: fit
                                    spacing: 2
                                    TextMetrics {
                                        id: numberMetrics
                                        font: numberText.font
                                        text: numberText.text
                                    }
                                    TextMetrics {
                                        id: statusMetrics
                                        font: statusText.font
                                        text: statusText.text
                                    }
                                    // A long end reason takes a second line
                                    // before it elides.
                                    Label {
                                        id: statusText
                                        objectName: "statusText"
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignRight
                                        wrapMode: Text.WordWrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        text: root.statusLabel(cd.row.status)
                                        textFormat: Text.PlainText
                                        color: root.statusColor(cd.row.status)
                                        font.pixelSize: 10
                                        font.bold: true
                                    }
                                    Label {
                                        id: durationText
                                        objectName: "durationText"
                                        Layout.alignment: Qt.AlignRight
                                        text: root.fmtDur(Logic.rowSeconds(cd.row))
                                        color: Theme.textDim
                                        font.pixelSize: 10
                                        font.family: "monospace"
                                    }
                                }

                                // The button's own bounds never open the call, also
                                // while the button is disabled.
                                Item {
                                    implicitWidth: 36
                                    implicitHeight: 36
                                    MouseArea {
                                        anchors.fill: parent
                                        acceptedButtons: Qt.AllButtons
                                    }
                                    AbstractButton {
                                        id: callBtn
                                        objectName: "callBtn"
                                        anchors.fill: parent
                                        enabled: cd.number !== "" && call.state === "idle"
                                        opacity: enabled ? 1 : 0.5
                                        hoverEnabled: true
                                        text: qsTr("Call back")
                                        Accessible.name: qsTr("Call back %1").arg(cd.number)
                                        // Only the current row's button is a stop of its own.
                                        focusPolicy: cd.index === root.stopRow || callBtn.activeFocus ? Qt.StrongFocus : Qt.NoFocus
                                        FocusRing { shown: callBtn.visualFocus; cornerRadius: 18 }
                                        onClicked: root.callBack(cd.number)
                                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                                        ThemeToolTip {
                                            visible: callBtn.hovered
                                            delay: 500
                                            text: callBtn.text
                                        }
                                        background: Rectangle {
                                            radius: 18
                                            color: !callBtn.enabled ? Qt.rgba(0.13, 0.77, 0.37, 0.25)
                                                 : callBtn.pressed ? Theme.greenDark : Theme.green
                                        }
                                        contentItem: Item {
                                            Icon {
                                                anchors.centerIn: parent
                                                name: "phone-fill"
                                                filled: true
                                                size: 16
                                                color: "white"
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // ---- The opened call ----
            HistoryDetailsPanel {
                page: root
            }
        }
    }
}
