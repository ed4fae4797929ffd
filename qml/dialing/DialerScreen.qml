import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QuorbaDialer
import "DialerLogic.js" as Logic
import "FocusPlace.js" as FocusPlace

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

    // For the columns in files of their own: the number field that a recent
    // call fills, and whether the recent calls are shown at this width.
    property alias numberField: numberField
    property alias recentColumn: leftCol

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

    // A page made afresh (a call ended, or the availability reloaded after a
    // session renewal), back from beneath the ringing overlay or coming on
    // screen again gives the number field the keys, but only while it is the
    // page shown (a page made while History or Profile is shown stays out of
    // the way: a "5" and Return typed there would dial from it), and not
    // while an open popup holds them (the presence list, the settings): a
    // Return meant for it would otherwise place a call from the field. The
    // field comes up under the agent's hands (after Done, after Verify), so
    // for a moment it takes no Return that was not typed after a digit
    // (pressGuard.land).
    function takeFocusUnlessHeld() {
        if (win.currentView !== "dialer" || !root.enabled)
            return
        if (FocusPlace.within(Window.activeFocusItem, Overlay.overlay))
            return
        landInField()
    }
    // A number the page put into the field (the last one called, one handed
    // over) is selected when the keys land there: a number typed at once
    // takes its place, and Return calls it again.
    property bool typedHere: false
    function landInField() {
        if (pressGuard.land(numberField) && !root.typedHere && numberField.text !== "")
            numberField.selectAll()
    }
    // Asked by the page host when the page comes on screen.
    function takeFocus() { takeFocusUnlessHeld() }

    // As Backspace typed in the field: what is selected goes (a number the
    // page put there), else the digit before the cursor; no selection is
    // left behind for the next key of the pad to replace.
    function delChar() {
        root.typedHere = true
        const pos = numberField.cursorPosition
        if (numberField.selectedText !== "")
            numberField.remove(numberField.selectionStart, numberField.selectionEnd)
        else if (pos > 0)
            numberField.remove(pos - 1, pos)
        else if (numberField.text.length > 0)
            numberField.remove(numberField.text.length - 1, numberField.text.length)
        numberField.deselect()
        root.selectedContactPhone = ""
        numberField.forceActiveFocus()
    }

    // A Return typed while the account's caller lines are still on their
    // way (the page comes up with the sign-in, the lines a moment after, and
    // a number typed at once is done before them) is not lost: once the
    // lines are in, it places the call with the number it was typed after.
    // A change of the number, or the page leaving the screen or going
    // beneath the ringing layer, drops it.
    property bool dialOnLines: false
    // The Call button's rule: a number, a caller line, and the lines loaded.
    function callable() {
        return root.number.trim().length > 0 && root.tokenId !== "" && !dialer.loadingTokens
    }
    onEnabledChanged: if (!root.enabled) root.dialOnLines = false
    function returnPressed() {
        if (callBtn.enabled)
            root.placeCall()
        else
            root.dialOnLines = dialer.loadingTokens && root.number.trim() !== ""
    }

    function placeCall() {
        root.dialOnLines = false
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
        midCol.agentPicker.agentId = root.agentId
        keepDraft()
    }
    onAgentNameChanged: {
        midCol.agentPicker.agentName = root.agentName
        keepDraft()
    }
    onTokenIdChanged: {
        updateHeaderNumber()
        keepDraft()
    }
    onVisibleChanged: {
        if (!root.visible) {
            root.dialOnLines = false
            return
        }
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
            // Asked here rather than of the Call button, whose state follows
            // this change only after this handler.
            if (root.dialOnLines && !dialer.loadingTokens) {
                root.dialOnLines = false
                if (root.callable() && root.enabled)
                    root.placeCall()
            }
        }
        function onAgentsChanged() { root.syncAgentName() }
    }

    Connections {
        target: app
        function onDialNumberRequested(number) {
            numberField.text = number
            root.typedHere = false
            root.selectedContactPhone = ""
            // Handed over from elsewhere (a link, History, Contacts): the
            // Return that chose it must not dial it.
            root.landInField()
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
            // What the agent was typing: the cursor goes on after it.
            root.typedHere = true
            root.tokenId = DialDraft.tokenId
            root.agentMode = DialDraft.agentMode
            root.agentId = DialDraft.agentId
            root.agentName = DialDraft.agentName
            if (app.pendingDialNumber !== "") {
                numberField.text = app.pendingDialNumber
                root.typedHere = false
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

    // A page shorter than its columns (the smallest window, with the update
    // banner and the agent picker shown) scrolls rather than leaving the
    // ends of the cards, "View all calls" among them, beyond the window's
    // edge. A page tall enough is filled by the columns as before.
    Flickable {
        id: pageFlick
        objectName: "pageFlick"
        readonly property bool overflow: contentHeight > height
        anchors.fill: parent
        clip: overflow
        interactive: overflow
        contentWidth: width
        // The least height of the columns: the cards whole, the keys at
        // their least height.
        contentHeight: Math.max(height, Math.ceil(frame.Layout.minimumHeight) + 2 * Theme.pagePadV)
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        // In the page's right margin, clear of the columns.
        ScrollBar.vertical: VScrollBar {}

        FocusScroller { flickable: pageFlick }

        // The software renderer draws shape icons without the view's clip:
        // while the page scrolls there, its content is drawn as one layer,
        // which the clip holds, so no icon trails over the header.
        Item {
            id: pageContent
            width: pageFlick.contentWidth
            height: pageFlick.contentHeight
            SyncedLayer.enabled: pageFlick.overflow && GraphicsInfo.api === GraphicsInfo.Software && visible

            RowLayout {
                id: frame
                x: Theme.pagePadV
                y: Theme.pagePadV
                width: pageFlick.width - 2 * Theme.pagePadV
                height: pageFlick.contentHeight - 2 * Theme.pagePadV
                spacing: 20

                // ---- Left column: active call, recent and missed calls ----
                RecentCallsColumn {
                    id: leftCol
                    page: root
                    // A page too narrow for the three columns at their minimum widths
                    // (the pad's column as wide as the Call button) leaves the recent
                    // calls to the history page rather than pushing the pad out of view.
                    visible: root.width >= 2 * Theme.pagePadV + 280 + 20 + 260 + 20 + callBtn.Layout.preferredWidth
                }

                // ---- Middle column: caller line, call mode, system check ----
                CallSetupColumn {
                    id: midCol
                    page: root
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
                                // The card's margins pad the text; the field's own
                                // padding would only take room from a long number.
                                leftPadding: 0
                                rightPadding: 0
                                // 22 px while the number fits; a long number in a narrow
                                // column gets the largest smaller size at which it shows
                                // whole, first digit to last, instead of scrolling out of
                                // the field. The empty field's hint is fitted the same way.
                                font.pixelSize: numberFit.largestFitting(width - leftPadding - rightPadding - 4,
                                                                         text.length > 0 ? text : placeholderText)
                                horizontalAlignment: TextInput.AlignHCenter
                                verticalAlignment: TextInput.AlignVCenter
                                cursorVisible: activeFocus
                                selectByMouse: true
                                // A number the page put there shows selected
                                // when the keys land (see landInField).
                                selectionColor: Theme.brandSoft
                                selectedTextColor: Theme.text
                                focus: true
                                inputMethodHints: Qt.ImhDialableCharactersOnly
                                validator: RegularExpressionValidator { regularExpression: /[0-9+*#]*/ }
                                background: null
                                Accessible.name: qsTr("Number")

                                onTextChanged: {
                                    root.dialOnLines = false
                                    root.number = numberField.text
                                    if (numberField.text.length >= 2)
                                        searchDebounce.restart()
                                    else
                                        dialer.searchContacts("")
                                }
                                onTextEdited: {
                                    root.selectedContactPhone = ""
                                    root.typedHere = true
                                }

                                Keys.onPressed: function(event) {
                                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                        root.returnPressed()
                                        event.accepted = true
                                        return
                                    }
                                    if (event.text.length === 1 && "0123456789*#".indexOf(event.text) !== -1)
                                        if (root.hasDtmf)
                                            dtmf.play(event.text)
                                    event.accepted = false
                                }

                                Component.onCompleted: root.takeFocusUnlessHeld()

                                // Measured at each size: glyph advances are rounded per
                                // size, so a size scaled down in proportion can still
                                // run a pixel or two over.
                                FontMetrics {
                                    id: numberFit
                                    font.family: Theme.fontMono
                                    function largestFitting(room, shown) {
                                        if (room <= 0)
                                            return 22
                                        for (let px = 22; px > 8; --px) {
                                            numberFit.font = Qt.font({ family: Theme.fontMono, pixelSize: px })
                                            if (numberFit.advanceWidth(shown) <= room)
                                                return px
                                        }
                                        return 8
                                    }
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
                            // As a typed digit does, a key takes the place of
                            // what is selected (a number the page put there).
                            if (numberField.selectedText !== "")
                                numberField.remove(numberField.selectionStart, numberField.selectionEnd)
                            numberField.insert(numberField.cursorPosition, digit)
                            root.typedHere = true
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
                        enabled: root.callable()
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
    }
}
