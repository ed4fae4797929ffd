import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "FocusPlace.js" as FocusPlace

// The agent's screen for one call, from dialling or answering until the
// wrap-up is over. The main window makes a fresh one per call; everything it
// shows is bound to the call engine and the inbound queue, and every action is
// a call into the call engine.
Rectangle {
    id: root
    anchors.fill: parent
    color: Theme.bg

    readonly property bool live: call.state === "in-progress"
    readonly property bool calling: call.state === "connecting" || call.state === "ringing" || live
    readonly property bool wide: width > 980

    // The card's looping animations (the pulse ring, the LIVE dot, the
    // queue badge) all change on the ticks of this clock (see LoopClock.qml),
    // and only while the page is shown: a change drawn nowhere would still
    // cost the window a frame.
    LoopClock {
        id: loopClock
        objectName: "loopClock"
        running: root.visible && (root.calling || queueBadge.visible)
    }
    // Easing out (quadratic), as Easing.OutQuad: 0 at 0, 1 at 1.
    function easeOut(t) {
        return t * (2 - t)
    }
    // Up from 0 to 1 over the first half of a loop and back down over the second.
    function triangle(t) {
        return t < 0.5 ? 2 * t : 2 - 2 * t
    }

    // Seconds as mm:ss; minutes keep counting past 59.
    function fmt(sec) {
        const m = Math.floor(sec / 60), s = sec % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s
    }

    // Where the keys go when the page comes on screen (after Call, after
    // Accept, for a call that answers itself, back from the profile page):
    // the call's heading, which does nothing with Space, Return or a letter
    // typed on, and which a screen reader reads out as the call; Tab goes on
    // to the call's controls. In the wrap-up, the wrap-up's own heading.
    function takeFocus() {
        if (wrapupBar.visible)
            focusWrapup()
        else
            pressGuard.land(callHeading, Qt.TabFocusReason)
    }
    // The wrap-up's heading: why the call ended, or the call's heading
    // while there is no reason to show. Tab goes on to the disposition
    // chips, the note, the fields and Done.
    function focusWrapup() {
        pressGuard.land(endBanner.visible ? endBanner : callHeading, Qt.TabFocusReason)
    }

    function focusDataEntry() {
        if (wideDataPanel && wideDataPanel.visible)
            wideDataPanel.focusFirstEntry()
    }

    // What the call's heading says to a screen reader: who, and how the
    // call stands (a live call as such, not its running seconds).
    function headingText() {
        const who = call.number !== "" ? call.number : call.agentName
        return who + ", " + (live ? qsTr("in progress") : statusText())
    }

    // The backend's status first; the call state only until it has one.
    function statusText() {
        const bs = call.backendStatus.toLowerCase()
        if (bs !== "") {
            switch (bs) {
            case "in-progress": return live ? fmt(call.durationSec) : qsTr("In Progress")
            case "ringing": return qsTr("Ringing…")
            case "connecting": return qsTr("Connecting…")
            case "queued": return qsTr("Queued")
            case "pending": return qsTr("Pending")
            case "completed":
            case "done": return qsTr("Completed")
            case "failed": return qsTr("Failed")
            }
            return bs.charAt(0).toUpperCase() + bs.slice(1).replace(/-/g, " ")
        }
        switch (call.state) {
        case "connecting": return qsTr("Connecting…")
        case "ringing": return qsTr("Ringing…")
        }
        if (live)
            return fmt(call.durationSec)
        return call.state === "completed" ? qsTr("Ended") : qsTr("Error")
    }

    function statusColor() {
        const bs = call.backendStatus.toLowerCase()
        if (live || bs === "in-progress")
            return Theme.brandLight
        if (bs === "ringing" || (bs === "" && call.state === "ringing"))
            return Theme.amber
        return Theme.textDim
    }

    function queueTip() {
        const parts = []
        const list = incoming.incomingCalls
        for (let i = 0; i < list.length; ++i) {
            const e = list[i]
            parts.push(e.name !== "" && e.name !== e.number ? e.name + " (" + e.number + ")" : e.number)
        }
        return qsTr("Waiting: ") + parts.join(", ")
    }

    // The centred column: the call's heading at the top, the call controls
    // (or why the call ended and the wrap-up bar) at the foot and the call
    // data filling what lies between. The controls come straight after the
    // heading in the order Tab walks, ahead of the call data; the wrap-up
    // bar comes after it, so Tab from the wrap-up's heading meets the
    // disposition, the note and the fields before Done.
    Item {
        id: column
        objectName: "column"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: Theme.pagePadV
        anchors.bottomMargin: Theme.pagePadV
        width: Math.min(root.width - 2 * Theme.pagePadH, root.wide ? 1180 : 780)
        readonly property int spacing: 14

        ColumnLayout {
            id: topPart
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            spacing: column.spacing
            // --- header card ---------------------------------------------------
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                radius: Theme.radiusXl
                color: Theme.surfaceHi
                border.width: 1
                border.color: Theme.borderSoft
                FocusRing { shown: callHeading.activeFocus; cornerRadius: Theme.radiusXl }

                RowLayout {
                    id: headerRow
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 16

                    // A phone number is never cut: the row's second traffic
                    // read-out (the header has the first) gives up its room
                    // when the number would not fit beside it on one line.
                    // Narrower still, the number wraps.
                    readonly property bool meterFits: {
                        if (!title.isNumber)
                            return true
                        const beside = (queueBadge.visible ? queueBadge.implicitWidth + spacing : 0)
                                       + (liveMarker.visible ? liveMarker.implicitWidth + spacing : 0)
                        return width - avatar.implicitWidth - spacing - beside - spacing - cardMeter.implicitWidth
                               >= Math.ceil(title.implicitWidth)
                    }

                    Item {
                        id: avatar
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 52
                        implicitHeight: 52
                        // Grows from the avatar to 1.7 times its size and
                        // fades from 0.35 to nothing, easing out, every
                        // 1.5 s while the call is being set up or is live.
                        Rectangle {
                            id: pulseRing
                            objectName: "pulseRing"
                            property real since: 0
                            // Read only while shown: a hidden ring follows no tick.
                            readonly property real grown: visible ? root.easeOut(loopClock.phase(1500, since)) : 0
                            anchors.centerIn: parent
                            width: 52; height: 52; radius: 26
                            color: root.live ? Theme.brandDark : Theme.amber
                            opacity: 0.35 * (1 - grown)
                            scale: 1 + 0.7 * grown
                            visible: root.calling
                            onVisibleChanged: if (visible) since = loopClock.reading()
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            width: 52; height: 52; radius: 26
                            gradient: Gradient {
                                GradientStop { position: 0; color: Theme.brand }
                                GradientStop { position: 1; color: Theme.brandDark }
                            }
                            Icon { anchors.centerIn: parent; name: "user"; size: 26; color: "white" }
                        }
                    }

                    // The call's heading: where the keys rest when the call
                    // starts. It does nothing with Space, Return or a letter,
                    // and a screen reader reads it out as the call.
                    ColumnLayout {
                        id: callHeading
                        objectName: "callHeading"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 3
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Heading
                        Accessible.name: root.headingText()
                        Label {
                            id: title
                            objectName: "title"
                            readonly property bool isNumber: call.number !== ""
                            Layout.fillWidth: true
                            text: isNumber ? call.number : call.agentName
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 20
                            font.bold: true
                            font.family: "monospace"
                            // A number wraps rather than lose digits; a name may be cut.
                            wrapMode: isNumber ? Text.WrapAnywhere : Text.NoWrap
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            spacing: 8
                            Label {
                                objectName: "agentLabel"
                                text: call.agentName
                                textFormat: Text.PlainText
                                color: Theme.textDim
                                font.pixelSize: 13
                            }
                            Rectangle {
                                objectName: "agentDot"
                                implicitWidth: 3; implicitHeight: 3; radius: 2
                                color: Theme.textFaint
                                visible: call.agentName !== ""
                            }
                            Label {
                                id: statusLabel
                                objectName: "statusLabel"
                                text: root.statusText()
                                textFormat: Text.PlainText
                                color: root.statusColor()
                                font.pixelSize: 13
                                font.bold: true
                                font.family: "monospace"
                                Behavior on color { ColorAnimation { duration: 250 } }
                            }
                        }
                    }

                    Rectangle {
                        id: queueBadge
                        objectName: "queueBadge"
                        Layout.alignment: Qt.AlignVCenter
                        visible: incoming.count > 0
                        radius: 14
                        color: Qt.rgba(0.96, 0.62, 0.07, 0.16)
                        border.width: 1
                        border.color: Theme.amber
                        implicitHeight: 30
                        implicitWidth: queueBadgeRow.implicitWidth + 22
                        Accessible.role: Accessible.StaticText
                        Accessible.name: queueBadgeText.text
                        // Fades to 0.55 and back every 1.8 s while shown.
                        property real since: 0
                        opacity: visible ? 1 - 0.45 * root.triangle(loopClock.phase(1800, since)) : 1
                        onVisibleChanged: if (visible) since = loopClock.reading()
                        RowLayout {
                            id: queueBadgeRow
                            anchors.centerIn: parent
                            spacing: 6
                            Icon { name: "phone-fill"; filled: true; size: 13; color: Theme.amber }
                            Label {
                                id: queueBadgeText
                                objectName: "queueBadgeText"
                                text: incoming.count + (incoming.count === 1 ? qsTr(" waiting") : qsTr(" in queue"))
                                color: Theme.amber
                                font.pixelSize: 11
                                font.bold: true
                            }
                        }
                        MouseArea { id: queueHover; anchors.fill: parent; hoverEnabled: true }
                        ThemeToolTip {
                            objectName: "queueTip"
                            visible: queueHover.containsMouse
                            text: root.queueTip()
                        }
                    }

                    RowLayout {
                        id: liveMarker
                        objectName: "liveMarker"
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 6
                        visible: root.live
                        // Fades to 0.3 and back every 1.4 s while the call is live.
                        Rectangle {
                            objectName: "liveDot"
                            property real since: 0
                            implicitWidth: 8; implicitHeight: 8; radius: 4
                            color: Theme.red
                            opacity: visible ? 1 - 0.7 * root.triangle(loopClock.phase(1400, since)) : 1
                            onVisibleChanged: if (visible) since = loopClock.reading()
                        }
                        Label { text: qsTr("LIVE"); color: Theme.red; font.pixelSize: 10; font.bold: true; font.letterSpacing: 1 }
                    }

                    BandwidthMeter {
                        id: cardMeter
                        objectName: "cardMeter"
                        Layout.alignment: Qt.AlignVCenter
                        visible: root.live && headerRow.meterFits
                    }
                }
            }
        }

        // --- why the call ended --------------------------------------------
        // In the wrap-up, above its bar, where the call's controls were: the
        // call data above keeps its top, so nothing a click is aimed at (the
        // disposition chips) moves when the call ends and the banner shows,
        // and during the call no room is left empty for it. The place is
        // held for the whole wrap-up, with a reason to show or not. Among
        // the column's children before the controls and the call data, so
        // that Tab from the wrap-up's heading meets them in that order.
        Item {
            id: endBannerSlot
            objectName: "endBannerSlot"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: wrapupBox.top
            anchors.bottomMargin: 10
            height: 46
            visible: call.state === "completed"

            Rectangle {
                id: endBanner
                objectName: "endBanner"
                readonly property string reason: call.endReason.toLowerCase()
                readonly property bool severe: reason.indexOf("disconnect") >= 0 || reason.indexOf("fail") >= 0
                                               || reason.indexOf("reject") >= 0 || reason.indexOf("could not") >= 0
                readonly property bool warn: reason.indexOf("no answer") >= 0 || reason.indexOf("busy") >= 0
                                             || reason.indexOf("cancel") >= 0
                readonly property string iconName: severe ? "phone-off" : (warn ? "call-end" : "check")
                anchors.fill: parent
                // The wrap-up's heading: where the keys rest once the
                // call has ended.
                activeFocusOnTab: true
                Accessible.role: Accessible.Heading
                Accessible.name: call.endReason
                Accessible.description: endDuration.text + (unsentNote.visible ? " " + unsentNote.text : "")
                FocusRing { shown: endBanner.activeFocus; cornerRadius: Theme.radiusLg }
                // The reason can come after the wrap-up has put the keys
                // on the call's heading in its place.
                onVisibleChanged: {
                    if (visible && wrapupBox.visible && callHeading.activeFocus)
                        root.focusWrapup()
                }
                visible: call.state === "completed" && call.endReason !== ""
                radius: Theme.radiusLg
                border.width: 1
                color: severe ? Qt.rgba(0.90, 0.24, 0.24, 0.14) : (warn ? Qt.rgba(0.96, 0.62, 0.07, 0.14) : Theme.surfaceHi)
                border.color: severe ? Theme.red : (warn ? Theme.amber : Theme.borderSoft)

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 10
                    Icon {
                        name: endBanner.iconName
                        size: 18
                        color: endBanner.severe ? Theme.red : (endBanner.warn ? Theme.amber : Theme.textDim)
                    }
                    Label {
                        objectName: "endReason"
                        Layout.fillWidth: true
                        text: call.endReason
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.bold: true
                        color: endBanner.severe ? Theme.red : (endBanner.warn ? Theme.amber : Theme.text)
                        elide: Text.ElideRight
                    }
                    // The wrap-up went unanswered by the backend (the
                    // network or the backend away): it is kept and
                    // goes again, and says so until it has arrived.
                    RowLayout {
                        objectName: "unsentNoteRow"
                        visible: call.dataUnsent
                        spacing: 5
                        Icon { name: "clock"; size: 14; color: Theme.amber }
                        Label {
                            id: unsentNote
                            objectName: "unsentNote"
                            text: qsTr("Not saved yet — will retry")
                            color: Theme.amber
                            font.pixelSize: 12
                            font.bold: true
                        }
                    }
                    Label {
                        id: endDuration
                        objectName: "endDuration"
                        text: call.durationSec > 0 ? root.fmt(call.durationSec) : ""
                        color: Theme.textDim
                        font.pixelSize: 13
                        font.family: "monospace"
                    }
                }
            }
        }

        // --- controls ------------------------------------------------------
        RowLayout {
            id: controlRow
            objectName: "controlRow"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 4
            spacing: 30
            visible: call.state !== "completed"

            CallControl {
                id: muteBtn
                objectName: "muteBtn"
                enabled: root.live
                fadeDisabled: true
                iconName: call.muted ? "mic-off-fill" : "mic-fill"
                iconFilled: true
                iconSize: 27
                iconColor: call.muted ? Theme.amber : Theme.text
                active: call.muted
                caption: call.muted ? qsTr("Unmute") : qsTr("Mute")
                onClicked: call.toggleMute()
            }
            CallControl {
                id: holdBtn
                objectName: "holdBtn"
                enabled: root.live && !call.holdPending
                fadeDisabled: true
                iconName: call.othersHeld ? "phone-off" : "phone"
                iconSize: 25
                iconColor: call.othersHeld ? Theme.amber : Theme.text
                active: call.othersHeld
                pulsing: call.holdPending
                caption: call.holdPending ? qsTr("Holding…") : (call.othersHeld ? qsTr("Resume") : qsTr("Hold"))
                captionColor: call.othersHeld || call.holdPending ? Theme.amber : Theme.textDim
                onClicked: call.toggleHold()
            }
            CallControl {
                id: mergeBtn
                objectName: "mergeBtn"
                enabled: root.live && !call.merging
                iconName: "plus"
                iconSize: 25
                iconColor: call.merging ? Theme.brandLight : Theme.text
                animateIconColor: false
                animateRing: false
                spinning: call.merging
                ringColor: call.merging ? Theme.brand : ringTint
                caption: call.merging ? qsTr("Adding…") : qsTr("Add call")
                onClicked: mergeDialog.open()
            }
            CallControl {
                id: endBtn
                objectName: "endBtn"
                size: 68
                ending: true
                iconName: "phone-fill"
                iconFilled: true
                iconSize: 30
                iconColor: "white"
                iconRotation: 135
                caption: qsTr("End")
                // A call whose creation failed is no call: nothing to end,
                // and nothing on the page looks live for it.
                enabled: call.state !== "error"
                onClicked: call.hangup()
            }
        }

        // --- call data -----------------------------------------------------
        Rectangle {
            id: dataArea
            objectName: "dataArea"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: topPart.bottom
            anchors.topMargin: column.spacing
            anchors.bottom: (controlRow.visible ? controlRow : endBannerSlot).top
            anchors.bottomMargin: column.spacing
            radius: Theme.radiusXl
            // Filled in bands: the panel's layer draws it again with every
            // frame of the window, and a call's pulse draws many a second
            // (see BandedFill.qml).
            color: "transparent"
            border.width: 1
            border.color: Theme.borderSoft
            BandedFill {
                anchors.fill: parent
                anchors.margins: dataArea.border.width
                color: Theme.surfaceDeep
                radius: dataArea.radius - dataArea.border.width
            }
            DataCollectionPanel {
                id: wideDataPanel
                objectName: "wideDataPanel"
                anchors.fill: parent
            }
        }

        // --- wrap-up -------------------------------------------------------
        // The bar takes the place of the call controls, and its buttons lie
        // under theirs at every window size (Done under the lower part of End
        // and of Add call, Add call data under Mute and Hold): a click aimed
        // at a control that has just gone (a second click on End, or a click
        // that comes as the customer hangs up) would land on Done and close
        // the wrap-up with the default disposition. The bar arms the press
        // guard when it shows: a click that was on its way, or comes without
        // the pointer having moved, does nothing there for a moment; a click
        // aimed at the bar acts.
        Item {
            id: wrapupBox
            objectName: "wrapupBox"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 4
            width: wrapupBar.implicitWidth
            height: wrapupBar.implicitHeight
            visible: call.state === "completed"

            // The controls that held the keyboard focus have gone, and the
            // call's heading gives way to the wrap-up's: the keys move there.
            // A shown control that holds them keeps them: a data field being
            // typed in, an open popup.
            function takeFocus() {
                const focused = root.Window.activeFocusItem
                if (FocusPlace.within(focused, Overlay.overlay))
                    return
                const keeps = focused !== null && focused.visible && focused.activeFocusOnTab
                              && !FocusPlace.within(focused, controlRow) && focused !== callHeading
                if (keeps || !wrapupBox.visible || !wrapupBox.enabled)
                    return
                root.focusWrapup()
            }

            function appeared() {
                pressGuard.arm(wrapupBox)
                takeFocus()
            }
            onVisibleChanged: if (visible) appeared()
            Component.onCompleted: if (visible) appeared()

            RowLayout {
                id: wrapupBar
                objectName: "wrapupBar"
                anchors.fill: parent
                spacing: 12

                Button {
                    id: addDataBtn
                    FocusRing { shown: addDataBtn.visualFocus; cornerRadius: 12 }
                    objectName: "addDataBtn"
                    Accessible.name: qsTr("Add call data")
                    // The time left, heard under the settings' name for it.
                    readonly property string timeLeft: call.wrapupHeld ? qsTr("Take your time")
                                                                       : qsTr("%1s left").arg(call.wrapupRemaining)
                    Accessible.description: qsTr("Data collection after call: %1").arg(timeLeft)
                    implicitHeight: 46
                    leftPadding: 15
                    rightPadding: 15
                    implicitWidth: implicitContentWidth + 30
                    hoverEnabled: true
                    scale: down ? 0.97 : 1
                    Behavior on scale { NumberAnimation { duration: 90; easing.type: Easing.OutCubic } }
                    contentItem: RowLayout {
                        spacing: 9
                        Icon { name: "clipboard"; size: 17; color: Theme.amber }
                        ColumnLayout {
                            spacing: 0
                            Label { text: qsTr("Add call data"); color: Theme.text; font.pixelSize: 13; font.bold: true }
                            Label {
                                objectName: "countdown"
                                text: addDataBtn.timeLeft
                                color: Theme.amber
                                font.pixelSize: 11
                                font.family: call.wrapupHeld ? Theme.fontUi : "monospace"
                            }
                        }
                    }
                    background: Rectangle {
                        radius: 12
                        border.width: 1
                        border.color: Theme.amber
                        color: addDataBtn.down ? Theme.cardAlt : (addDataBtn.hovered ? Theme.surfaceHover : Theme.card)
                        Behavior on color { ColorAnimation { duration: Theme.durFast } }
                    }
                    onClicked: {
                        call.holdWrapup()
                        root.focusDataEntry()
                    }
                }

                Button {
                    id: doneBtn
                    FocusRing { shown: doneBtn.visualFocus; cornerRadius: 12 }
                    objectName: "doneBtn"
                    Accessible.name: qsTr("Done")
                    implicitHeight: 46
                    implicitWidth: 130
                    hoverEnabled: true
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        Icon { name: "check"; size: 17; color: "white" }
                        Label {
                            text: qsTr("Done"); color: "white"; font.bold: true; font.pixelSize: 14
                            Layout.alignment: Qt.AlignVCenter
                        }
                        Item { Layout.fillWidth: true }
                    }
                    background: Rectangle {
                        radius: 12
                        color: doneBtn.hovered ? Theme.greenDark : Theme.green
                    }
                    onClicked: {
                        call.saveCollectedData()
                        call.finishWrapup()
                    }
                }
            }
        }
    }

    // --- add someone to the call --------------------------------------------
    Dialog {
        id: mergeDialog
        objectName: "mergeDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 340
        modal: true
        // Takes the focus while open; Tab stays inside.
        focus: true
        padding: 0

        function doMerge() {
            const n = mergeNumberField.text.trim()
            if (n === "")
                return
            call.mergeParticipant(n)
            mergeNumberField.text = ""
            close()
        }

        onOpened: mergeNumberField.forceActiveFocus()
        PopupName { popup: mergeDialog; name: qsTr("Add someone to this call") }

        background: Rectangle {
            radius: Theme.radiusXl
            color: Theme.bgTop
            border.width: 1
            border.color: Theme.borderHover
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 14
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 18
                spacing: 2
                Label { text: qsTr("Add someone to this call"); color: Theme.text; font.pixelSize: 15; font.bold: true }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("They'll be dialled and joined to the conversation — everyone will hear each other.")
                    color: Theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                implicitHeight: 42
                radius: 10
                color: Theme.cardInput
                border.width: 1
                border.color: mergeNumberField.activeFocus ? Theme.brand : Theme.borderHard
                TextField {
                    id: mergeNumberField
                    objectName: "mergeNumberField"
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    placeholderText: qsTr("Phone number")
                    Accessible.name: qsTr("Phone number")
                    placeholderTextColor: Theme.textFaint
                    color: Theme.text
                    font.pixelSize: 14
                    font.family: "monospace"
                    background: null
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    onAccepted: mergeDialog.doMerge()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.bottomMargin: 18
                spacing: 10
                Item { Layout.fillWidth: true }
                Button {
                    id: mergeCancel
                    FocusRing { shown: mergeCancel.visualFocus; cornerRadius: 9 }
                    objectName: "mergeCancel"
                    Accessible.name: qsTr("Cancel")
                    implicitHeight: 34
                    leftPadding: 14
                    rightPadding: 14
                    hoverEnabled: true
                    contentItem: Label {
                        text: qsTr("Cancel"); color: Theme.textDim; font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 9
                        color: mergeCancel.hovered ? Theme.card : "transparent"
                        border.width: 1
                        border.color: Theme.borderHard
                    }
                    onClicked: mergeDialog.close()
                }
                Button {
                    id: mergeAdd
                    FocusRing { shown: mergeAdd.visualFocus; cornerRadius: 9 }
                    objectName: "mergeAdd"
                    Accessible.name: qsTr("Add to call")
                    implicitHeight: 34
                    leftPadding: 14
                    rightPadding: 14
                    enabled: mergeNumberField.text.trim() !== ""
                    contentItem: Label {
                        text: qsTr("Add to call"); color: "white"; font.pixelSize: 12; font.bold: true
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 9
                        opacity: mergeAdd.enabled ? 1 : 0.45
                        gradient: Gradient {
                            GradientStop { position: 0; color: Theme.brand }
                            GradientStop { position: 1; color: Theme.brandDark }
                        }
                    }
                    onClicked: mergeDialog.doMerge()
                }
            }
        }
    }

    // --- why adding or holding failed ---------------------------------------
    Rectangle {
        id: mergeError
        objectName: "mergeError"
        property string message: ""
        visible: message !== ""
        // Read out as one notice.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        z: 50
        radius: 10
        // The tint lies on an opaque base: the toast sits over the control
        // captions, which would show through a bare tint.
        color: Theme.bgTop
        width: mergeErrTxt.implicitWidth + 28
        height: 36
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.16)
            border.width: 1
            border.color: Theme.red
        }
        Label {
            id: mergeErrTxt
            objectName: "mergeErrTxt"
            Accessible.ignored: true
            anchors.centerIn: parent
            text: mergeError.message
            textFormat: Text.PlainText
            color: Theme.red
            font.pixelSize: 12
        }
        Timer {
            id: mergeErrTimer
            objectName: "mergeErrTimer"
            interval: 4000
            onTriggered: mergeError.message = ""
        }
        function show(message) {
            mergeError.message = message
            mergeErrTimer.restart()
        }
    }

    Connections {
        target: call
        function onMergeFailed(message) { mergeError.show(message) }
        function onHoldFailed(message) { mergeError.show(message) }
    }
}
