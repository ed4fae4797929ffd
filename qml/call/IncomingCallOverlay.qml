import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QuorbaDialer
import "ListSync.js" as ListSync
import "FocusPlace.js" as FocusPlace

// Full-window announcement of inbound calls: one large card while a single
// call waits, a list with Accept and Decline per row once two or more do.
// It keeps no state: it shows the inbound queue and hands every click to it.
Rectangle {
    id: root
    anchors.fill: parent
    color: Qt.rgba(0.06, 0.09, 0.16, 0.97)

    // A press on the single card holds it until the release, when a second
    // call joins meanwhile; the click then acts on the call that was shown
    // when the press began.
    readonly property bool multi: incoming.count > 1 && !single.pressing
    // The layer is dark in both modes, so its words take the dark mode's
    // colours: the light mode's dark text would vanish on it.
    readonly property color ink: "#F7F8F8"
    readonly property color inkDim: "#8A8F98"
    readonly property color line: Qt.rgba(1, 1, 1, 0.08)

    // Clicks must not reach the pages beneath.
    MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons }

    // The layer takes the keyboard focus while it shows (the window keeps
    // everything beneath it disabled meanwhile): Accept of the single call,
    // or of the first row of the queue, which takes no Space or Return for
    // a moment (pressGuard.land).
    function takeFocus() {
        // A shown control of the layer that has the focus keeps it (a press
        // on it may be under way). The single card's button, hidden when a
        // second call joins, does not; nor does a row that the list handed
        // the focus to when the focused row went.
        const focused = root.Window.activeFocusItem
        if (focused && focused.visible && focused.activeFocusOnTab && FocusPlace.within(focused, root))
            return
        // A popup opened over the layer keeps the keys: it is on top. (The
        // window closes the popups left open when the layer appears, before
        // this asks.)
        if (FocusPlace.within(focused, root.Overlay.overlay))
            return
        let target = null
        if (root.multi) {
            target = queueList.firstAccept()
        } else {
            const cell = singleButtons.itemAt(1)
            target = cell ? cell.focusKey : null
        }
        // The layer rings under the agent's hands: the Return or Space meant
        // for what was there a moment ago must not answer or decline.
        if (target)
            pressGuard.land(target, Qt.TabFocusReason)
    }
    // What the layer shows moves under the pointer by itself when the card
    // gives way to the queue (or the queue to the card) and when a row
    // leaves from above others: a click meant for what was there does not
    // act on what took its place. A call joining the queue's end moves
    // nothing.
    // (The layer's own coming up is armed by its host.)
    property int shownCount: -1
    readonly property int queued: incoming.count
    onQueuedChanged: {
        if (root.shownCount < 0)
            return
        if (root.queued < root.shownCount)
            pressGuard.arm(root)
        root.shownCount = root.queued
    }
    // Asked again once the control to focus exists: the single card's
    // buttons at once, the queue's rows when the list has laid them out,
    // which may come later than this asks (the first row says so, see
    // its Accept). Nothing here lays the list out early: a forced layout
    // would move a row held under the pointer.
    Component.onCompleted: {
        root.shownCount = root.queued
        focusTurn.restart()
    }
    onMultiChanged: {
        if (root.shownCount >= 0)
            pressGuard.arm(root)
        focusTurn.restart()
    }
    // And whenever the focus moves: a focused row that goes (its call
    // declined, or taken elsewhere) leaves the focus on nothing useful.
    readonly property Item focusNow: root.Window.activeFocusItem
    onFocusNowChanged: focusTurn.restart()
    Timer {
        id: focusTurn
        interval: 0
        onTriggered: root.takeFocus()
    }

    // --- one call ---------------------------------------------------------
    ColumnLayout {
        id: single
        objectName: "singleCard"
        anchors.centerIn: parent
        spacing: 18
        visible: !root.multi

        // The call the card showed when a press on its buttons began.
        property bool pressing: false
        property string pressedCallId: ""
        function firstCallId() {
            const list = incoming.incomingCalls
            return list && list.length > 0 && list[0].callId ? String(list[0].callId) : ""
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Incoming call")
            color: root.inkDim
            font.pixelSize: 13
            font.letterSpacing: 2
        }
        Rectangle {
            id: ring
            objectName: "ring"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 96
            implicitHeight: 96
            radius: 48
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.brand }
                GradientStop { position: 1; color: Theme.brandDark }
            }
            Icon { anchors.centerIn: parent; name: "phone-fill"; filled: true; size: 42; color: "white" }

            SequentialAnimation on scale {
                id: pulse
                objectName: "pulse"
                running: !root.multi
                loops: Animation.Infinite
                onRunningChanged: if (!running) ring.scale = 1.0
                NumberAnimation { from: 1.0; to: 1.25; duration: 800; easing.type: Easing.OutQuad }
                NumberAnimation { from: 1.25; to: 1.0; duration: 800; easing.type: Easing.InQuad }
            }
        }
        Label {
            objectName: "singleNumber"
            Layout.alignment: Qt.AlignHCenter
            text: incoming.callerNumber
            textFormat: Text.PlainText
            color: root.ink
            font.pixelSize: 24
            font.bold: true
            font.family: "monospace"
        }
        Label {
            objectName: "singleName"
            Layout.alignment: Qt.AlignHCenter
            text: incoming.callerName
            textFormat: Text.PlainText
            color: root.inkDim
            font.pixelSize: 14
            visible: incoming.callerName !== "" && incoming.callerName !== incoming.callerNumber
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            spacing: 50

            Repeater {
                id: singleButtons
                model: [
                    { id: "rejectBtn", caption: qsTr("Decline"), icon: "call-end",
                      top: "#f43f5e", topHover: "#fb7185", bottom: Theme.red },
                    { id: "acceptBtn", caption: qsTr("Accept"), icon: "phone-fill",
                      top: Theme.green, topHover: "#34d399", bottom: Theme.greenDark }
                ]
                delegate: ColumnLayout {
                    id: cell
                    required property var modelData
                    readonly property alias focusKey: bigBtn
                    spacing: 6
                    Button {
                        id: bigBtn
                        objectName: cell.modelData.id
                        Accessible.name: cell.modelData.caption
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 64
                        implicitHeight: 64
                        padding: 0
                        hoverEnabled: true
                        scale: down ? 0.92 : (hovered ? 1.05 : 1)
                        Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
                        background: Rectangle {
                            radius: 32
                            gradient: Gradient {
                                GradientStop { position: 0; color: bigBtn.hovered ? cell.modelData.topHover : cell.modelData.top }
                                GradientStop { position: 1; color: cell.modelData.bottom }
                            }
                        }
                        contentItem: Item {
                            Icon { anchors.centerIn: parent; name: cell.modelData.icon; filled: true; size: 28; color: "white" }
                        }
                        onPressedChanged: {
                            if (pressed)
                                single.pressedCallId = single.firstCallId()
                            single.pressing = pressed
                        }
                        // A press that ends without a click holds no call.
                        onCanceled: single.pressedCallId = ""
                        FocusRing { shown: bigBtn.visualFocus; cornerRadius: 32; gap: 4; onDarkLayer: true }
                        onClicked: {
                            // The call held by the press this click ends, used
                            // once; a click without a press (an assistive
                            // tool's press action) acts on the call shown now.
                            const id = single.pressedCallId !== "" ? single.pressedCallId : single.firstCallId()
                            single.pressedCallId = ""
                            if (cell.modelData.id === "acceptBtn") {
                                if (id !== "")
                                    incoming.accept(id)
                                else
                                    incoming.accept()
                            } else {
                                if (id !== "")
                                    incoming.reject(id)
                                else
                                    incoming.reject()
                            }
                        }
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: cell.modelData.caption
                        color: root.inkDim
                        font.pixelSize: 11
                    }
                }
            }
        }
    }

    // --- several calls ----------------------------------------------------
    ColumnLayout {
        id: queueView
        objectName: "queueView"
        anchors.fill: parent
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        spacing: 14
        visible: root.multi

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: Qt.rgba(0.486, 0.227, 0.929, 0.18)
                Icon { anchors.centerIn: parent; name: "phone-fill"; filled: true; size: 20; color: Branding.brandLightDark }
            }
            ColumnLayout {
                spacing: 0
                Label {
                    objectName: "queueCount"
                    text: incoming.count + qsTr(" incoming calls")
                    color: root.ink
                    font.pixelSize: 20
                    font.bold: true
                }
                Label {
                    text: qsTr("Pick one to answer — the rest keep ringing")
                    color: root.inkDim
                    font.pixelSize: 12
                }
            }
        }

        ListView {
            id: queueList
            objectName: "queueList"
            readonly property bool overflow: contentHeight > height
            Layout.alignment: Qt.AlignHCenter
            Layout.fillHeight: true
            Layout.preferredWidth: Math.min(root.width - 56, 560)
            Layout.topMargin: 6
            clip: true
            // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
            SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
            spacing: 10
            // The queue arrives as a new list on every change (a name looked
            // up, a call joining or leaving); the rows follow it by call id,
            // so a row, and a press on its buttons, outlive the changes of
            // the other rows and of its own texts. While a row button is
            // held the rows stay where they are (a row joining above would
            // slide the button away from under the pointer) and catch up on
            // the release.
            model: ListModel { id: queueRows }
            ScrollBar.vertical: VScrollBar {}

            property bool holding: false
            onHoldingChanged: if (!holding) queueCatchUp.restart()
            // After the release and its click.
            Timer { id: queueCatchUp; interval: 0; onTriggered: queueList.sync() }

            function sync() {
                if (queueList.holding)
                    return
                ListSync.syncByKey(queueRows, incoming.incomingCalls, "callId", function (c) {
                    return { callId: c && c.callId ? String(c.callId) : "",
                             number: c && c.number ? String(c.number) : "",
                             name: c && c.name ? String(c.name) : "" }
                })
            }
            Component.onCompleted: sync()
            Connections {
                target: incoming
                function onChanged() { queueList.sync() }
            }

            function firstAccept() {
                const r = queueList.itemAtIndex(0)
                return r ? r.acceptControl : null // qmllint disable
            }

            delegate: Rectangle {
                id: qrow
                required property string callId
                required property string number
                required property string name
                required property int index
                objectName: "qrow_" + index
                // The row's Accept, as the queue's first stop.
                property Item acceptControl: null
                width: queueList.overflow ? queueList.width - 14 : queueList.width
                height: 78
                radius: 16
                color: Qt.rgba(1, 1, 1, 0.05)
                border.width: 1
                border.color: root.line

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    spacing: 12
                    Rectangle {
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Qt.rgba(0.13, 0.77, 0.37, 0.18)
                        Icon { anchors.centerIn: parent; name: "phone-fill"; filled: true; size: 18; color: "#6ee7b7" }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "rowNumber"
                            Layout.fillWidth: true
                            text: qrow.number
                            textFormat: Text.PlainText
                            color: root.ink
                            font.pixelSize: 15
                            font.bold: true
                            font.family: "monospace"
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "rowName"
                            Layout.fillWidth: true
                            text: qrow.name
                            textFormat: Text.PlainText
                            color: root.inkDim
                            font.pixelSize: 12
                            elide: Text.ElideRight
                            visible: qrow.name !== "" && qrow.name !== qrow.number
                        }
                    }
                    Repeater {
                        model: [
                            { id: "rowReject", caption: qsTr("Decline"), icon: "call-end", fill: Theme.red },
                            { id: "rowAccept", caption: qsTr("Accept"), icon: "phone-fill", fill: Theme.green }
                        ]
                        delegate: Button {
                            id: rowBtn
                            required property var modelData
                            objectName: modelData.id
                            Component.onCompleted: {
                                if (modelData.id !== "rowAccept")
                                    return
                                qrow.acceptControl = rowBtn
                                // The queue's first Accept now exists: the
                                // layer may have asked for it before it did.
                                if (qrow.index === 0)
                                    focusTurn.restart()
                            }
                            onActiveFocusChanged: if (activeFocus) queueList.positionViewAtIndex(qrow.index, ListView.Contain)
                            Accessible.name: modelData.caption + " " + qrow.number
                            implicitWidth: 46
                            implicitHeight: 46
                            padding: 0
                            background: Rectangle {
                                radius: 23
                                color: rowBtn.down ? Qt.darker(rowBtn.modelData.fill, 1.2) : rowBtn.modelData.fill
                            }
                            contentItem: Item {
                                Icon { anchors.centerIn: parent; name: rowBtn.modelData.icon; filled: true; size: 19; color: "white" }
                            }
                            onPressedChanged: queueList.holding = pressed
                            FocusRing { shown: rowBtn.visualFocus; cornerRadius: 23; onDarkLayer: true }
                            onClicked: {
                                if (modelData.id === "rowAccept")
                                    incoming.accept(qrow.callId)
                                else
                                    incoming.reject(qrow.callId)
                            }
                        }
                    }
                }
            }
        }
    }
}
