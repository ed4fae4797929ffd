import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "DialerLogic.js" as Logic
import "ListSync.js" as ListSync

// The agent's home page for outbound calls: recent and missed calls on the
// left, caller line / call mode / system check in the middle, the dial pad on
// the right. Holds the choices of the next call and restores them from the
// signed-in user's saved choices when created.
Rectangle {
    id: root
    objectName: "dialerScreen"
    color: "transparent"

    property string number: ""
    property string tokenId: ""
    property string agentId: ""
    property string agentName: "All Agents"
    property string agentMode: "manual"
    property string selectedContactPhone: ""
    property string tab: "recent"

    // A program may lack the history, readiness or keypad-tone service; the
    // page then shows no calls, no system check and plays no tones.
    readonly property bool hasHistory: typeof history !== "undefined" && history !== null
    readonly property bool hasSystemInfo: typeof systemInfo !== "undefined" && systemInfo !== null
    readonly property bool hasDtmf: typeof dtmf !== "undefined" && dtmf !== null
    readonly property var calls: hasHistory ? history.calls : []

    readonly property var missedCalls: Logic.missedCalls(root.calls)
    readonly property int missedCount: missedCalls.length

    function fmtWhen(iso) {
        return Logic.fmtWhen(iso, new Date(), qsTr("Yesterday"))
    }

    function initials(name, number) {
        return Logic.initials(name, number)
    }

    function ensureToken() {
        const lines = dialer.tokens
        if (lines.length === 0)
            return
        for (let i = 0; i < lines.length; ++i) {
            if (lines[i].id === root.tokenId)
                return
        }
        const last = store.lastTokenId()
        for (let j = 0; j < lines.length; ++j) {
            if (lines[j].id === last) {
                root.tokenId = last
                return
            }
        }
        root.tokenId = lines[0].id
        store.setLastTokenId(root.tokenId)
    }

    function updateHeaderNumber() {
        const lines = dialer.tokens
        let label = ""
        for (let i = 0; i < lines.length; ++i) {
            if (lines[i].id === root.tokenId) {
                label = lines[i].name || ""
                break
            }
        }
        if (label === "" && lines.length > 0)
            label = lines[0].name || ""
        win.fromNumberLabel = label
    }

    function delChar() {
        const pos = numberField.cursorPosition
        if (pos > 0)
            numberField.remove(pos - 1, pos)
        else if (numberField.text.length > 0)
            numberField.remove(numberField.text.length - 1, numberField.text.length)
        root.selectedContactPhone = ""
        numberField.forceActiveFocus()
    }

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

    function placeCall() {
        const n = app.normalizePhone(numberField.text)
        // Nothing is dialled without a digit to dial ("*#", a lone "+").
        if (!Logic.isDialable(n))
            return
        numberField.text = n
        store.setLastCalledNumber(n)
        syncAgentName()
        call.dial(n, root.tokenId, root.agentId, Logic.dialAgentName(dialer.agents, root.agentId, root.agentName))
    }

    // The name of the chosen agent, looked up in the agent list: only the id
    // is saved, and the call and its record name the agent that it used.
    function syncAgentName() {
        const name = Logic.agentNameOf(dialer.agents, root.agentId)
        if (name !== "")
            root.agentName = name
    }

    // Set once the start-up restore is done: from then on every change of
    // the next call's set-up is kept in the draft.
    property bool restored: false
    function keepDraft() {
        if (root.restored)
            DialDraft.keep(root.number, root.tokenId, root.agentMode, root.agentId, root.agentName)
    }

    // A contact search due while the page is not shown waits until it is:
    // the results list is shared, and a hidden page's search would replace
    // the results the contacts page is showing while the agent picks one.
    property bool searchDue: false
    function searchNow() {
        if (root.visible) {
            root.searchDue = false
            dialer.searchContacts(root.number)
        } else {
            root.searchDue = true
        }
    }

    onNumberChanged: keepDraft()
    onAgentModeChanged: {
        store.setLastAgentMode(root.agentMode)
        keepDraft()
    }
    onAgentIdChanged: {
        if (root.agentMode === "agent")
            store.setLastAgentId(root.agentId)
        // The picker shows the page's agent also when the page changes it
        // (restore, Manual): a pick ends the picker's own bindings.
        agentPicker.agentId = root.agentId
        keepDraft()
    }
    onAgentNameChanged: {
        agentPicker.agentName = root.agentName
        keepDraft()
    }
    onTokenIdChanged: {
        updateHeaderNumber()
        keepDraft()
    }
    // Back from beneath a modal layer (the ringing overlay): the number
    // field has the focus again.
    onEnabledChanged: if (root.enabled && root.visible) numberField.forceActiveFocus()
    onVisibleChanged: {
        if (!root.visible)
            return
        const t = store.lastTokenId()
        if (t !== "")
            root.tokenId = t
        updateHeaderNumber()
        if (root.searchDue)
            searchNow()
    }

    Connections {
        target: dialer
        function onTokensChanged() {
            root.ensureToken()
            root.updateHeaderNumber()
        }
        function onAgentsChanged() { root.syncAgentName() }
    }

    Connections {
        target: app
        function onDialNumberRequested(number) {
            numberField.text = number
            root.selectedContactPhone = ""
            numberField.forceActiveFocus()
            // Taken here: a page made later starts from what the agent has
            // since typed, not from this request again.
            app.clearPendingDial()
        }
    }

    // The action bar drops its labels (icons stay, with their names for
    // assistive tools) when the pad's column is narrower than the labelled bar.
    TextMetrics {
        id: actionLabels
        font.pixelSize: 13
        text: qsTr("Add call") + qsTr("Hold") + qsTr("Transfer") + qsTr("Keypad")
    }
    readonly property bool compactActions:
        rightCol.width < actionLabels.advanceWidth + 4 * (16 + 15 + 7 + 16) + 3 * 12 + 8

    Timer {
        id: searchDebounce
        objectName: "searchDebounce"
        interval: 400
        repeat: false
        onTriggered: root.searchNow()
    }

    Component.onCompleted: {
        const wasHeld = DialDraft.held
        let requested = false
        if (wasHeld) {
            // Made afresh while the agent was setting up a call (dialling
            // paused for a renewal): everything comes back as it was. A dial
            // request made while there was no page is newer still.
            numberField.text = DialDraft.number
            root.tokenId = DialDraft.tokenId
            root.agentMode = DialDraft.agentMode
            root.agentId = DialDraft.agentId
            root.agentName = DialDraft.agentName
            if (app.pendingDialNumber !== "") {
                numberField.text = app.pendingDialNumber
                app.clearPendingDial()
            }
        } else {
            if (app.pendingDialNumber !== "") {
                numberField.text = app.pendingDialNumber
                app.clearPendingDial()
                requested = true
            } else {
                numberField.text = store.lastCalledNumber()
            }
            const t = store.lastTokenId()
            if (t !== "")
                root.tokenId = t
            const m = store.lastAgentMode()
            if (m === "agent" || m === "manual")
                root.agentMode = m
            if (root.agentMode === "agent") {
                const a = store.lastAgentId()
                if (a !== "")
                    root.agentId = a
            }
        }
        syncAgentName()
        if (root.hasHistory)
            history.refresh()
        ensureToken()
        updateHeaderNumber()
        root.restored = true
        // A requested number counts as set up by the agent.
        if (wasHeld || requested)
            keepDraft()
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: Theme.pagePadV
        spacing: 20

        // ---- Left column: active call, recent and missed calls ----
        ColumnLayout {
            id: leftCol
            objectName: "recentColumn"
            // A page too narrow for the three columns at their minimum widths
            // (the pad's column as wide as the Call button) leaves the recent
            // calls to the history page rather than pushing the pad out of view.
            visible: root.width >= 2 * Theme.pagePadV + 280 + 20 + 260 + 20 + callBtn.Layout.preferredWidth
            Layout.preferredWidth: 320
            Layout.minimumWidth: 280
            Layout.maximumWidth: 360
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16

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
                                text: root.initials(call.agentName, call.number)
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
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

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
                                readonly property bool active: root.tab === modelData.k
                                readonly property int badge: modelData.k === "missed" ? root.missedCount : 0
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
                                    onClicked: root.tab = tabItem.modelData.k
                                    Keys.onSpacePressed: root.tab = tabItem.modelData.k
                                    Keys.onReturnPressed: root.tab = tabItem.modelData.k
                                    Keys.onEnterPressed: root.tab = tabItem.modelData.k
                                    Keys.onLeftPressed: tabMouse.step()
                                    Keys.onRightPressed: tabMouse.step()
                                    function step() {
                                        // Focused first: this tab stops being a Tab stop
                                        // only once it has lost the focus.
                                        const other = tabRepeater.itemAt(tabItem.modelData.k === "recent" ? 1 : 0)
                                        other.focusKey.forceActiveFocus(Qt.TabFocusReason)
                                        root.tab = other.modelData.k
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
                        spacing: 2
                        ScrollBar.vertical: VScrollBar {}

                        // A history refresh hands over a new list (3 s after
                        // every call, when a missed call is logged): the rows
                        // follow it by call id, so a row and a click on it
                        // outlive the refresh. While a row is held the rows
                        // stay as they are and catch up on the release.
                        readonly property var source: root.tab === "missed" ? root.missedCalls : root.calls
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
                                        text: root.initials(row.modelData.prospectName, row.modelData.number)
                                        textFormat: Text.PlainText
                                        color: Theme.brand
                                        font.pixelSize: 13
                                        font.bold: true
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
                                    Text {
                                        text: row.modelData.number || ""
                                        textFormat: Text.PlainText
                                        color: Theme.textDim
                                        font.pixelSize: 12
                                        font.family: "monospace"
                                    }
                                }
                                ColumnLayout {
                                    Layout.alignment: Qt.AlignRight
                                    spacing: 3
                                    Text {
                                        Layout.alignment: Qt.AlignRight
                                        text: root.fmtWhen(row.modelData.createdAt)
                                        color: Theme.textFaint
                                        font.pixelSize: 11
                                    }
                                    Icon {
                                        Layout.alignment: Qt.AlignRight
                                        size: 13
                                        name: row.modelData.outbound === true ? "arrow-up-right" : "arrow-down-left"
                                        color: (row.modelData.status === "completed" || row.modelData.outbound === true)
                                               ? Theme.green : Theme.red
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
                                Accessible.description: row.modelData.number || ""
                                // The list is one stop; Up and Down move along it.
                                activeFocusOnTab: row.index === Math.max(0, recentList.currentIndex)
                                onClicked: rowMouse.use()
                                function use() {
                                    numberField.text = app.normalizePhone(row.modelData.number || "")
                                    numberField.forceActiveFocus()
                                }
                                Keys.onSpacePressed: rowMouse.use()
                                Keys.onReturnPressed: rowMouse.use()
                                Keys.onEnterPressed: rowMouse.use()
                                Keys.onUpPressed: root.focusRow(row.index - 1)
                                Keys.onDownPressed: root.focusRow(row.index + 1)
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
                            text: root.tab === "missed" ? qsTr("No missed calls") : qsTr("No recent calls")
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
                            win.currentView = "history"
                            if (root.hasHistory)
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

        // ---- Middle column: caller line, call mode, system check ----
        ColumnLayout {
            id: midCol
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
                        tokenId: root.tokenId
                        onTokenSelected: function(id) {
                            root.tokenId = id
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
                                    readonly property bool active: root.agentMode === modelData.k
                                    readonly property alias focusKey: modeMouse
                                    function choose() {
                                        root.agentMode = modeItem.modelData.k
                                        if (root.agentMode === "manual") {
                                            root.agentId = ""
                                            root.agentName = "All Agents"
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
                        visible: root.agentMode === "agent"
                        agentId: root.agentId
                        onAgentSelected: function(id, name) {
                            root.agentId = id
                            root.agentName = name
                        }
                    }

                    Label {
                        objectName: "agentHint"
                        Layout.fillWidth: true
                        visible: root.agentMode === "agent" && root.agentId === ""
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
                visible: root.hasSystemInfo
                Layout.fillWidth: true
                implicitHeight: sysCol.implicitHeight + 24
                radius: Theme.radiusLg
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                readonly property string overall: root.hasSystemInfo ? systemInfo.overall : ""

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
                                      : (sysPanel.overall === "fail" ? qsTr("Issues") : qsTr("OK"))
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
                                    if (root.hasSystemInfo)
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
                        model: root.hasSystemInfo ? systemInfo.checks : []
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
                visible: !leftCol.visible
                text: qsTr("View all calls")
                onClicked: {
                    win.currentView = "history"
                    if (root.hasHistory)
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

        // ---- Right column: the dial pad ----
        ColumnLayout {
            id: rightCol
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            Item { Layout.preferredHeight: 4 }

            Rectangle {
                id: numberCard
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 64
                radius: 14
                color: Theme.cardInput
                border.width: 1
                border.color: numberField.activeFocus ? Theme.brand : Theme.buttonBorder
                Behavior on border.color { ColorAnimation { duration: 160 } }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 10
                    spacing: 4

                    TextField {
                        id: numberField
                        objectName: "numberField"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        // The row gives the field its width; its own text never
                        // asks for more (the font is fitted to the width below).
                        implicitWidth: 120
                        placeholderText: qsTr("Enter number or name")
                        placeholderTextColor: Theme.textFaint
                        color: Theme.text
                        font.family: Theme.fontMono
                        // 22 px while the number fits; a long number in a narrow
                        // column gets a smaller size so it shows whole, first
                        // digit to last, instead of scrolling out of the field.
                        // The empty field's hint is fitted the same way.
                        font.pixelSize: {
                            const room = width - leftPadding - rightPadding - 4
                            const need = numberMetrics.advanceWidth
                            if (need <= room || room <= 0)
                                return 22
                            return Math.max(12, Math.floor(22 * room / need))
                        }
                        horizontalAlignment: TextInput.AlignHCenter
                        verticalAlignment: TextInput.AlignVCenter
                        cursorVisible: activeFocus
                        selectByMouse: true
                        focus: true
                        inputMethodHints: Qt.ImhDialableCharactersOnly
                        validator: RegularExpressionValidator { regularExpression: /[0-9+*#]*/ }
                        background: null
                        Accessible.name: qsTr("Number")

                        onTextChanged: {
                            root.number = numberField.text
                            if (numberField.text.length >= 2)
                                searchDebounce.restart()
                            else
                                dialer.searchContacts("")
                        }
                        onTextEdited: root.selectedContactPhone = ""

                        Keys.onPressed: function(event) {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                if (callBtn.enabled)
                                    root.placeCall()
                                event.accepted = true
                                return
                            }
                            if (event.text.length === 1 && "0123456789*#".indexOf(event.text) !== -1)
                                if (root.hasDtmf)
                                    dtmf.play(event.text)
                            event.accepted = false
                        }

                        Component.onCompleted: numberField.forceActiveFocus()

                        TextMetrics {
                            id: numberMetrics
                            font.family: Theme.fontMono
                            font.pixelSize: 22
                            text: numberField.text.length > 0 ? numberField.text : numberField.placeholderText
                        }
                    }

                    Button {
                        id: backspaceBtn
                        objectName: "backspaceBtn"
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        Layout.alignment: Qt.AlignVCenter
                        enabled: numberField.length > 0
                        autoRepeat: true
                        // Reached by Tab; a click leaves the focus in the number field.
                        focusPolicy: Qt.TabFocus
                        opacity: enabled ? 1 : 0.3
                        Accessible.name: qsTr("Delete")
                        onClicked: root.delChar()
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                name: "backspace"
                                size: 20
                                color: backspaceBtn.hovered ? Theme.text : Theme.textDim
                            }
                        }
                        background: Rectangle {
                            radius: 10
                            color: backspaceBtn.down ? Theme.cardAlt : "transparent"
                        }
                        FocusRing { shown: backspaceBtn.visualFocus; cornerRadius: 10 }
                    }
                }
            }

            Keypad {
                id: keypad
                objectName: "keypad"
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                Layout.alignment: Qt.AlignHCenter
                Layout.fillHeight: true
                hasValue: root.number.length > 0
                onPress: function(digit) {
                    numberField.insert(numberField.cursorPosition, digit)
                    root.selectedContactPhone = ""
                    numberField.forceActiveFocus()
                }
                onBackspace: root.delChar()
            }

            Button {
                id: callBtn
                objectName: "callBtn"
                // 300 px, or the pad's width in a narrower window.
                Layout.preferredWidth: 300
                Layout.maximumWidth: 300
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                text: qsTr("Call")
                // Reached by Tab; a click leaves the focus in the number field.
                focusPolicy: Qt.TabFocus
                enabled: root.number.trim().length > 0 && root.tokenId !== "" && !dialer.loadingTokens
                scale: down ? 0.98 : 1
                Behavior on scale { NumberAnimation { duration: 110; easing.type: Easing.OutCubic } }
                onClicked: root.placeCall()

                contentItem: RowLayout {
                    spacing: 9
                    Item { Layout.fillWidth: true }
                    Icon { name: "phone-fill"; filled: true; size: 17; color: "white" }
                    Text {
                        text: callBtn.text
                        color: "white"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        verticalAlignment: Text.AlignVCenter
                    }
                    Item { Layout.fillWidth: true }
                }
                background: Rectangle {
                    radius: 28
                    opacity: callBtn.enabled ? 1 : 0.5
                    Behavior on opacity { NumberAnimation { duration: 160 } }
                    gradient: Gradient {
                        GradientStop { position: 0; color: Theme.brand }
                        GradientStop { position: 1; color: Theme.brandDark }
                    }
                }
                FocusRing { shown: callBtn.visualFocus; cornerRadius: 28 }
            }

            RowLayout {
                id: actionBar
                objectName: "actionBar"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 2
                spacing: 12
                Repeater {
                    model: [
                        { i: "user", t: qsTr("Add call"), always: false },
                        { i: "pause", t: qsTr("Hold"), always: false },
                        { i: "shuffle", t: qsTr("Transfer"), always: false },
                        { i: "keypad", t: qsTr("Keypad"), always: true }
                    ]
                    Button {
                        id: actBtn
                        required property var modelData
                        implicitHeight: 42
                        leftPadding: root.compactActions ? 10 : 16
                        rightPadding: root.compactActions ? 10 : 16
                        text: modelData.t
                        Accessible.name: modelData.t
                        focusPolicy: Qt.TabFocus
                        enabled: modelData.always || call.state !== "idle"
                        opacity: enabled ? 1 : 0.5
                        contentItem: RowLayout {
                            spacing: 7
                            Icon { name: actBtn.modelData.i; size: 15; color: Theme.textDim }
                            Text {
                                visible: !root.compactActions
                                text: actBtn.text
                                color: Theme.textDim
                                font.pixelSize: 13
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                        background: Rectangle {
                            radius: 12
                            border.width: 1
                            border.color: Theme.border
                            color: (actBtn.hovered && actBtn.enabled)
                                   ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.025))
                                   : "transparent"
                        }
                        FocusRing { shown: actBtn.visualFocus; cornerRadius: 12 }
                    }
                }
            }

            Item { Layout.fillHeight: true }
        }
    }
}
