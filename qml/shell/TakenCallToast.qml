import QtQuick

// The pill that announces what became of a call the agent is no longer on:
// by default one another agent picked first. `show()` brings it down from
// above the window's top edge; it leaves 4200 ms after the last `show()`.
// The host anchors it to the top centre of the window.
Item {
    id: toast

    property real shown: 0
    property string title: qsTr("Another agent picked this call")
    property string detail: qsTr("Back to home — ready for the next call")

    function show() {
        shown = 1
        takenToastTimer.restart()
    }

    opacity: shown
    visible: shown > 0.01
    // Read out as one notice; it takes no input.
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
        onTriggered: toast.shown = 0
    }

    Rectangle {
        anchors.centerIn: pill
        width: pill.width + 24
        height: pill.height + 24
        radius: height / 2
        color: Theme.brand
        opacity: 0.22 * toast.shown
    }

    Rectangle {
        id: pill
        width: row.implicitWidth + 40
        height: 52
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
                    text: toast.title
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 14
                    font.bold: true
                }
                Text {
                    text: toast.detail
                    color: Qt.rgba(1, 1, 1, 0.82)
                    font.pixelSize: 11
                }
            }
        }
    }
}
