import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The notice of a call that could not be placed: which call, why, and that
// nothing was recorded. `show()` brings it up; it stays until `dismiss()`
// (the host dismisses it when the agent acts), a click on it or its
// Dismiss button. The host gives it its width and its place, one where it
// covers nothing the agent may need (the rail's empty stretch); at most
// `maxHeight` high, a long reason is cut there and shown whole as a tip
// under the pointer (and read out whole).
Item {
    id: notice

    property string number: ""
    property string reason: ""
    property real maxHeight: 1e6
    readonly property string title: qsTr("The call to %1 could not be placed").arg(number)
    readonly property string detail: reason + "\n" + qsTr("Nothing was recorded — you can dial again")
    property real shown: 0
    // Up from `show()` to `dismiss()`, while `shown` still eases in or out.
    property bool up: false

    function show() {
        up = true
        shown = 1
    }
    function dismiss() {
        const hadKeys = dismissBtn.activeFocus
        up = false
        shown = 0
        if (hadKeys)
            keysLeft()
    }
    // Taken away by a press on it: what it uncovers lies under the pointer.
    signal pressedAway()
    function pressAway() {
        dismiss()
        pressedAway()
    }
    // Taken away while its Dismiss button had the keys: the host hands
    // them back to the page.
    signal keysLeft()

    opacity: shown
    visible: shown > 0.01
    // Read out as one notice.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: notice.title
    Accessible.description: notice.detail
    height: card.height

    Behavior on shown { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

    Rectangle {
        id: card
        objectName: "noticeCard"
        width: parent.width
        height: Math.min(notice.maxHeight, column.implicitHeight + 2 * column.anchors.margins)
        radius: 14
        clip: true
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.18)
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.brand }
            GradientStop { position: 1; color: Theme.brandDark }
        }

        // A click on it takes it away; while it leaves, a click reaches
        // what lies beneath.
        MouseArea {
            id: cardArea
            objectName: "dismissArea"
            anchors.fill: parent
            enabled: notice.up
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: notice.pressAway()
        }
        ThemeToolTip {
            objectName: "noticeTip"
            visible: cardArea.containsMouse && reasonText.truncated
            text: notice.reason
        }

        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    color: Qt.rgba(1, 1, 1, 0.22)
                    Text {
                        anchors.centerIn: parent
                        text: "☎"
                        color: "white"
                        font.pixelSize: 15
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    id: dismissBtn
                    objectName: "noticeDismissBtn"
                    implicitWidth: 26
                    implicitHeight: 26
                    padding: 0
                    // Reached by Tab; a click leaves the keys where they are.
                    focusPolicy: Qt.TabFocus
                    text: qsTr("Dismiss notice")
                    Accessible.name: text
                    // Space or Return on it when Tab brought the keys there; a
                    // click otherwise (a click takes no keys).
                    onClicked: activeFocus ? notice.dismiss() : notice.pressAway()
                    contentItem: Text {
                        text: "✕"
                        color: "white"
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 13
                        color: Qt.rgba(1, 1, 1, dismissBtn.down ? 0.30 : (dismissBtn.hovered ? 0.20 : 0.10))
                    }
                    FocusRing { shown: dismissBtn.visualFocus; cornerRadius: 13 }
                }
            }
            Text {
                objectName: "titleText"
                Layout.fillWidth: true
                text: notice.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
            Text {
                id: reasonText
                objectName: "reasonText"
                Layout.fillWidth: true
                text: notice.reason
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: Qt.rgba(1, 1, 1, 0.82)
                font.pixelSize: 11
            }
            Text {
                objectName: "recordedText"
                Layout.fillWidth: true
                text: qsTr("Nothing was recorded — you can dial again")
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.82)
                font.pixelSize: 11
            }
        }
    }
}
