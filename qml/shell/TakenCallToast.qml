import QtQuick

// The pill that announces what became of a call the agent is no longer on:
// by default one another agent picked first. `show()` brings it down from
// above the window's top edge; it leaves 4200 ms after the last `show()`.
// The host anchors it to the top centre of the window; it floats over what
// lies there, takes no input and moves nothing. Wider than `maxWidth` its
// lines wrap.
Item {
    id: toast

    property real shown: 0
    property string title: qsTr("Another agent picked this call")
    property string detail: qsTr("Back to home — ready for the next call")
    property real maxWidth: parent ? parent.width - 48 : 640
    // Up from `show()` to the end of its time, while `shown` still eases
    // in or out.
    property bool up: false

    function show() {
        up = true
        shown = 1
        takenToastTimer.restart()
    }
    function dismiss() {
        takenToastTimer.stop()
        up = false
        shown = 0
    }

    opacity: shown
    visible: shown > 0.01
    // Read out as one notice.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: toast.title
    Accessible.description: toast.detail
    width: pill.width
    height: pill.height

    Behavior on shown { NumberAnimation { duration: 320; easing.type: Easing.OutBack } }

    Timer {
        id: takenToastTimer
        objectName: "takenToastTimer"
        interval: 4200
        onTriggered: toast.dismiss()
    }

    Rectangle {
        anchors.centerIn: pill
        width: pill.width + 24
        height: pill.height + 24
        radius: Math.min(height / 2, 38)
        color: Theme.brand
        opacity: 0.22 * toast.shown
    }

    Rectangle {
        id: pill
        // The text's room: the pill's most, less its padding and the icon.
        readonly property real textRoom: toast.maxWidth - 40 - 32 - row.spacing
        width: row.width + 40
        height: Math.max(52, row.height + 20)
        radius: 26
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.18)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.brand }
            GradientStop { position: 1; color: Theme.brandDark }
        }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: 16
                color: Qt.rgba(1, 1, 1, 0.22)
                Text {
                    anchors.centerIn: parent
                    text: "☎"
                    color: "white"
                    font.pixelSize: 17
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    objectName: "titleText"
                    width: Math.min(implicitWidth, pill.textRoom)
                    text: toast.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.pixelSize: 14
                    font.bold: true
                }
                // One text per line of the detail: a wrapping text asks for
                // the width of all its lines set end to end.
                Repeater {
                    model: toast.detail.split("\n")
                    Text {
                        required property string modelData
                        objectName: "detailText"
                        width: Math.min(implicitWidth, pill.textRoom)
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(1, 1, 1, 0.82)
                        font.pixelSize: 11
                    }
                }
            }
        }
    }
}
