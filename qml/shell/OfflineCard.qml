import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The empty state of the page area for an agent who may not dial: one button
// puts the agent into "away" (calls ring and notify) on the spot. The host
// decides when it shows. While the service cannot be reached (the session's
// judgement) the agent is not offline: the card says that the service is not
// reached and that the program keeps trying, and offers no presence.
Rectangle {
    id: card
    readonly property bool unreached: app.serviceReach === "unreached"
    width: 360
    height: offlineCol.implicitHeight + 44
    radius: Theme.radiusXl
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        id: offlineCol
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 22
        spacing: 14

        Item {
            Layout.preferredWidth: 84
            Layout.preferredHeight: 84
            Layout.alignment: Qt.AlignHCenter
            Rectangle {
                anchors.centerIn: parent
                width: 84
                height: 84
                radius: 42
                color: Qt.rgba(0.486, 0.227, 0.929, 0.10)
            }
            Rectangle {
                anchors.centerIn: parent
                width: 64
                height: 64
                radius: 32
                border.width: 1
                border.color: Qt.rgba(0.486, 0.227, 0.929, 0.28)
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.486, 0.227, 0.929, 0.22) }
                    GradientStop { position: 1; color: Qt.rgba(0.486, 0.227, 0.929, 0.06) }
                }
                Icon {
                    anchors.centerIn: parent
                    name: card.unreached ? "signal" : "moon"
                    size: 28
                    color: Theme.brandLight
                }
            }
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            objectName: "offlineHeading"
            text: card.unreached ? qsTr("Can't reach the service") : qsTr("You're offline")
            color: Theme.text
            font.pixelSize: 18
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            objectName: "offlineHint"
            text: card.unreached ? qsTr("Trying again — your calls and presence come back as soon as it answers.")
                                 : qsTr("Flip on to start receiving and placing calls.")
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: Theme.textDim
            font.pixelSize: 13
        }

        Button {
            id: goOnlineBtn
            objectName: "goOnlineBtn"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            implicitWidth: 160
            implicitHeight: 40
            visible: !card.unreached
            text: qsTr("Go Available")
            focusPolicy: Qt.StrongFocus
            FocusRing { shown: goOnlineBtn.visualFocus; cornerRadius: 10 }
            scale: pressed ? 0.97 : 1
            Behavior on scale { NumberAnimation { duration: 110; easing.type: Easing.OutCubic } }
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Rectangle {
                    Layout.preferredWidth: 7
                    Layout.preferredHeight: 7
                    radius: 4
                    color: "white"
                    // Pulses while the card shows; stops with it.
                    SequentialAnimation on opacity {
                        running: goOnlineBtn.visible
                        loops: Animation.Infinite
                        NumberAnimation { from: 1.0; to: 0.4; duration: 900 }
                        NumberAnimation { from: 0.4; to: 1.0; duration: 900 }
                    }
                }
                Text {
                    text: goOnlineBtn.text
                    color: "white"
                    font.family: Theme.fontUi
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.letterSpacing: 0.3
                    Layout.alignment: Qt.AlignVCenter
                }
                Item { Layout.fillWidth: true }
            }
            background: Rectangle {
                radius: 10
                border.width: 1
                border.color: goOnlineBtn.hovered ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(1, 1, 1, 0.12)
                Behavior on border.color { ColorAnimation { duration: 160 } }
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.brand }
                    GradientStop { position: 1; color: Theme.brandDark }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 1
                    height: 1
                    radius: 10
                    color: Qt.rgba(1, 1, 1, 0.22)
                }
                SpotlightOverlay {
                    anchors.fill: parent
                    cornerRadius: 10
                    tint: "white"
                    strength: 0.28
                    spotRadius: 130
                    breathing: true
                }
            }
            onClicked: availability.setMode("away")
        }
    }
}
