import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The sign-in screen: a phone step and a six-cell code step on one card, with
// a short pitch of the product to its left in wide windows. It drives `auth`
// and shows its failures unchanged; success is the gate's business (the main
// window destroys this screen once `app.loggedIn` turns true).
Rectangle {
    id: root

    property string step: "phone"
    property string code: "+91"
    // A session the service ended comes back here saying why; the agent's
    // next step replaces it.
    property string errorText: app.signOutReason
    readonly property var features: [
        { i: "keypad", t: qsTr("Dial from anywhere"), d: qsTr("Keypad, contacts, or straight from a campaign queue.") },
        { i: "mic", t: qsTr("Live transcription"), d: qsTr("Read the conversation as it happens, in your language.") },
        { i: "tag", t: qsTr("Outcomes and data"), d: qsTr("Tag the result and capture details while the call is fresh.") },
        { i: "shuffle", t: qsTr("Transfer and conference"), d: qsTr("Bring a colleague in, or hand the call over cleanly.") },
        { i: "bar-chart", t: qsTr("Every call recorded"), d: qsTr("History, recordings and transcripts, all searchable.") }
    ]

    // The number exactly as typed after the chosen country code: nothing is
    // trimmed or normalised here, the backend judges it.
    function fullPhone() { return code + phoneField.text }
    function otpValue() { return otp0.text + otp1.text + otp2.text + otp3.text + otp4.text + otp5.text }
    function clearOtp() {
        for (const cell of [otp0, otp1, otp2, otp3, otp4, otp5])
            cell.text = ""
    }
    // All six cells filled: only a whole code is sent.
    readonly property bool codeWhole: otpValue().length === 6
    // Verify, by its button or Return in a cell: a whole code, once nothing
    // is being checked already. Signed in, the screen gives way to the
    // dialer page: what the agent types on meanwhile (often the first
    // customer's number, and the Return that dials it) is meant for that
    // page's number field, not for the last cell, which keeps the keys and
    // has room for nothing more. The press guard keeps it for the field
    // (pressGuard.leaving); a refused code leaves it reaching nothing.
    function verify() {
        if (auth.busy || !codeWhole)
            return
        root.errorText = ""
        pressGuard.leaving(root)
        auth.verifyOtp(root.fullPhone(), root.otpValue())
    }

    // What the backend says about the request itself (a variable it misses,
    // a value of the wrong type) tells the agent nothing they can mend: the
    // box says in plain words what failed, the log keeps the backend's text.
    // Everything else (a wrong or expired code, too many attempts, a number
    // refused) is shown as it came.
    readonly property var requestFaults: [
        /non-nullable variable/i,
        /not found in type/i,
        /unexpected variables/i,
        /invalid input syntax for type/i,
        /^parsing \S+ failed/i
    ]
    function plainError(message, failed) {
        for (const fault of requestFaults) {
            if (fault.test(message)) {
                console.info("[Auth] sign-in error shown in plain words; the backend said:", message)
                return failed
            }
        }
        return message
    }

    anchors.fill: parent
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.bgTop }
        GradientStop { position: 1; color: Theme.bg }
    }

    Connections {
        target: auth
        // The code step comes up where the phone step was, by itself: a
        // second click on Send lands where Verify now is, and a Return or
        // Space typed on was meant for Send. The guard holds them; the keys
        // go to the first cell, where the code is typed next.
        function onOtpSent() {
            root.errorText = ""
            root.step = "otp"
            pressGuard.arm(card)
            pressGuard.land(otp0)
        }
        function onOtpError(message) {
            root.errorText = root.plainError(message, qsTr("The code could not be sent. Please try again."))
        }
        function onLoginError(message) {
            pressGuard.stayed(root)
            root.errorText = root.plainError(message, qsTr("The code could not be checked. Please try again."))
        }
    }

    // One cell of the one-time code. Typing a character moves on to the next
    // cell; Backspace in an empty cell goes back to the previous one without
    // consuming the key (the empty cell has nothing to delete), so a second
    // Backspace deletes the previous cell's character.
    component OtpCell: TextField {
        id: otpCell
        property var nextField: null
        property var prevField: null
        Layout.preferredWidth: 44
        Layout.preferredHeight: 48
        horizontalAlignment: TextInput.AlignHCenter
        maximumLength: 1
        inputMethodHints: Qt.ImhDigitsOnly
        color: Theme.text
        font.pixelSize: 18
        font.bold: true
        background: Rectangle {
            radius: 8
            color: otpCell.activeFocus ? Theme.brandSoft : Theme.card
            border.color: otpCell.activeFocus ? Theme.brand : Theme.borderHard
            border.width: otpCell.activeFocus ? 2 : 1
            Behavior on color { ColorAnimation { duration: 160 } }
            Behavior on border.color { ColorAnimation { duration: 160 } }
            Behavior on border.width { NumberAnimation { duration: 160 } }
        }
        onTextChanged: {
            if (text.length === 1 && nextField)
                nextField.forceActiveFocus()
        }
        // Return or Enter in any cell verifies a whole code, as Verify does.
        onAccepted: root.verify()
        Keys.onPressed: (event) => {
            event.accepted = false
            if (event.key !== Qt.Key_Backspace)
                return
            if (text.length === 0) {
                if (prevField)
                    prevField.forceActiveFocus()
            } else if (cursorPosition === 0 && selectedText === "") {
                // A click in a filled cell puts the cursor before its one
                // character; Backspace still means "delete this digit".
                text = ""
                event.accepted = true
            }
        }
    }

    // The two primary buttons (Send and Verify) share this look.
    component PrimaryButton: Button {
        id: primary
        Layout.fillWidth: true
        Layout.topMargin: 14
        scale: pressed ? 0.97 : 1
        Behavior on scale { NumberAnimation { duration: 110; easing.type: Easing.OutCubic } }
        contentItem: Text {
            text: primary.text
            color: "white"
            font.family: Theme.fontUi
            font.pixelSize: 13
            font.weight: Font.Medium
            font.letterSpacing: 0.3
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 42
            radius: height / 2
            color: primary.hovered ? Theme.brandLight : Theme.brand
            opacity: primary.enabled ? 1 : 0.55
            Behavior on color { ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve } }
            Behavior on opacity { NumberAnimation { duration: 160 } }
            SpotlightOverlay {
                anchors.fill: parent
                cornerRadius: parent.radius
                tint: Theme.brand
                strength: 0.40
                spotRadius: 180
            }
        }
        FocusRing { shown: primary.visualFocus; cornerRadius: primary.height / 2 }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 64
        anchors.rightMargin: 64
        anchors.topMargin: 40
        anchors.bottomMargin: 40
        spacing: 72

        Item { Layout.fillWidth: true; visible: !pitch.visible }

        ColumnLayout {
            id: pitch
            objectName: "pitch"
            visible: root.width >= 980
            Layout.fillWidth: true
            Layout.maximumWidth: 480
            Layout.alignment: Qt.AlignVCenter
            spacing: 10

            Label {
                text: qsTr("Your calling workspace")
                color: Theme.text
                font.pixelSize: 30
                font.bold: true
                Layout.bottomMargin: 2
            }
            Label {
                text: qsTr("Everything a telecaller needs, in one window.")
                color: Theme.textDim
                font.pixelSize: 14
                Layout.bottomMargin: 18
            }
            Repeater {
                model: root.features
                delegate: RowLayout {
                    id: featureRow
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    spacing: 14
                    Rectangle {
                        Layout.preferredWidth: 34
                        Layout.preferredHeight: 34
                        Layout.alignment: Qt.AlignTop
                        radius: 9
                        color: Theme.brandSoft
                        Icon {
                            anchors.centerIn: parent
                            name: featureRow.modelData.i
                            size: 16
                            color: Theme.brand
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: featureRow.modelData.t
                            color: Theme.text
                            font.pixelSize: 14
                            font.bold: true
                        }
                        Label {
                            Layout.fillWidth: true
                            text: featureRow.modelData.d
                            color: Theme.textDim
                            font.pixelSize: 12
                            wrapMode: Text.WordWrap
                        }
                    }
                }
            }
        }

        Rectangle {
            id: card
            objectName: "card"
            Layout.preferredWidth: 380
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredHeight: form.implicitHeight + 60
            radius: 16
            color: Theme.card
            border.width: 1
            border.color: Theme.borderHard

            ColumnLayout {
                id: form
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 30
                anchors.rightMargin: 30
                anchors.verticalCenter: parent.verticalCenter
                spacing: 16

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    spacing: 6
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Sign in")
                        color: Theme.text
                        font.pixelSize: 24
                        font.bold: true
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: root.step === "phone" ? qsTr("Enter your number to continue")
                                                    : qsTr("Code sent to ") + root.fullPhone()
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: 13
                    }
                }

                Rectangle {
                    id: errorBox
                    objectName: "errorBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: errLabel.implicitHeight + 16
                    visible: root.errorText !== ""
                    color: "#407f1d1d"
                    border.color: "#991b1b"
                    border.width: 1
                    radius: 8
                    Label {
                        id: errLabel
                        objectName: "errLabel"
                        anchors.fill: parent
                        anchors.margins: 8
                        // Messages come from the backend: shown as plain text.
                        text: root.errorText
                        textFormat: Text.PlainText
                        // The light red reads only on the dark canvas; the
                        // light theme takes the box's dark red instead.
                        color: Theme.dark ? "#fca5a5" : "#991b1b"
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }

                ColumnLayout {
                    id: phoneStep
                    Layout.fillWidth: true
                    visible: root.step === "phone"
                    spacing: 8

                    Label {
                        text: qsTr("Phone number")
                        color: Theme.textDim
                        font.pixelSize: 12
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ComboBox {
                            id: codeBox
                            objectName: "codeBox"
                            Layout.preferredWidth: 90
                            model: ["+91", "+1", "+44", "+61", "+971", "+65"]
                            Accessible.name: qsTr("Country code")
                            // The style's own drop-down arrow, in a colour that
                            // reads on both canvases.
                            palette.dark: Theme.textDim
                            background: Rectangle {
                                implicitHeight: 40
                                radius: 8
                                color: Theme.card
                                border.color: Theme.borderHard
                            }
                            contentItem: Text {
                                text: codeBox.displayText
                                color: Theme.text
                                leftPadding: 10
                                verticalAlignment: Text.AlignVCenter
                            }
                            onActivated: root.code = currentText
                            // A screen reader hears the chosen code, which the box does not publish.
                            Accessible.description: codeBox.displayText
                            FocusRing { shown: codeBox.visualFocus; cornerRadius: 8 }
                        }
                        TextField {
                            id: phoneField
                            objectName: "phoneField"
                            Layout.fillWidth: true
                            placeholderText: "9876543210"
                            placeholderTextColor: Theme.textFaint
                            inputMethodHints: Qt.ImhDigitsOnly
                            color: Theme.text
                            Accessible.name: qsTr("Phone number")
                            background: Rectangle {
                                implicitHeight: 40
                                radius: 8
                                color: phoneField.activeFocus ? Theme.brandSoft : Theme.card
                                border.color: phoneField.activeFocus ? Theme.brand : Theme.borderHard
                                border.width: phoneField.activeFocus ? 2 : 1
                                Behavior on color { ColorAnimation { duration: 160 } }
                                Behavior on border.color { ColorAnimation { duration: 160 } }
                                Behavior on border.width { NumberAnimation { duration: 160 } }
                            }
                            onAccepted: {
                                if (sendBtn.enabled)
                                    sendBtn.clicked()
                            }
                        }
                    }
                    PrimaryButton {
                        id: sendBtn
                        objectName: "sendBtn"
                        text: auth.busy ? qsTr("Sending OTP…") : qsTr("Send OTP")
                        enabled: !auth.busy && phoneField.text.length >= 6
                        onClicked: {
                            root.errorText = ""
                            auth.sendOtp(root.fullPhone())
                        }
                    }
                }

                ColumnLayout {
                    id: otpStep
                    Layout.fillWidth: true
                    visible: root.step === "otp"
                    spacing: 10

                    Label {
                        text: qsTr("Enter 6-digit code")
                        color: Theme.textDim
                        font.pixelSize: 12
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        OtpCell { id: otp0; objectName: "otp0"; nextField: otp1; Accessible.name: qsTr("Code digit 1") }
                        OtpCell { id: otp1; objectName: "otp1"; nextField: otp2; prevField: otp0; Accessible.name: qsTr("Code digit 2") }
                        OtpCell { id: otp2; objectName: "otp2"; nextField: otp3; prevField: otp1; Accessible.name: qsTr("Code digit 3") }
                        OtpCell { id: otp3; objectName: "otp3"; nextField: otp4; prevField: otp2; Accessible.name: qsTr("Code digit 4") }
                        OtpCell { id: otp4; objectName: "otp4"; nextField: otp5; prevField: otp3; Accessible.name: qsTr("Code digit 5") }
                        OtpCell { id: otp5; objectName: "otp5"; prevField: otp4; Accessible.name: qsTr("Code digit 6") }
                    }
                    PrimaryButton {
                        id: verifyBtn
                        objectName: "verifyBtn"
                        text: auth.busy ? qsTr("Verifying…") : qsTr("Verify & Sign In")
                        enabled: !auth.busy && root.codeWhole
                        onClicked: root.verify()
                    }
                    Button {
                        id: changeBtn
                        objectName: "changeBtn"
                        Layout.fillWidth: true
                        flat: true
                        text: qsTr("Change number")
                        enabled: !auth.busy
                        background: Item {}
                        contentItem: RowLayout {
                            spacing: 6
                            Item { Layout.fillWidth: true }
                            Icon { name: "arrow-left"; size: 13; color: Theme.textDim }
                            Text {
                                text: changeBtn.text
                                color: Theme.textDim
                                font.pixelSize: 12
                                Layout.alignment: Qt.AlignVCenter
                            }
                            Item { Layout.fillWidth: true }
                        }
                        FocusRing { shown: changeBtn.visualFocus; cornerRadius: 8 }
                        onClicked: {
                            root.step = "phone"
                            root.errorText = ""
                            root.clearOtp()
                        }
                    }
                }
            }
        }

        Item { Layout.fillWidth: true; visible: !pitch.visible }
    }
}
