import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Telephone keypad: twelve keys that play their touch tone and hand the key to the host.
ColumnLayout {
    id: root
    spacing: 10

    property bool hasValue: false

    signal press(string digit)
    signal backspace()

    // Moves the keyboard focus to key i of the grid, if there is one.
    function focusKey(i) {
        const k = keys.itemAt(i)
        if (k)
            k.forceActiveFocus(Qt.TabFocusReason)
    }

    GridLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        columns: 3
        rowSpacing: 12
        columnSpacing: 12

        Repeater {
            id: keys
            model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]

            Button {
                id: keyBtn
                required property string modelData
                required property int index

                readonly property var _sub: ({ "2": "ABC", "3": "DEF", "4": "GHI", "5": "JKL",
                                               "6": "MNO", "7": "PQRS", "8": "TUV", "9": "WXYZ",
                                               "0": "+" })
                readonly property string subLabel: _sub[modelData] !== undefined ? _sub[modelData] : ""

                objectName: "key_" + modelData
                text: modelData
                Accessible.name: modelData
                // Reached by Tab; a click leaves the focus where it is (the
                // host's number field), so a scrolled page does not move
                // back to the field under the pointer.
                focusPolicy: Qt.TabFocus
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 48
                Layout.preferredHeight: 54
                Layout.maximumHeight: 76

                opacity: 0
                transform: Translate { id: enterTx; y: 6 }
                scale: keyBtn.down ? 0.94 : 1
                Behavior on scale { NumberAnimation { duration: 90; easing.type: Easing.OutCubic } }

                onClicked: {
                    // A key pressed from the keyboard keeps the focus, so the
                    // next digit can follow; the host moves it otherwise.
                    const fromKeys = keyBtn.visualFocus
                    if (typeof dtmf !== "undefined" && dtmf !== null)
                        dtmf.play(keyBtn.modelData)
                    root.press(keyBtn.modelData)
                    if (fromKeys)
                        keyBtn.forceActiveFocus(Qt.TabFocusReason)
                }
                // The arrows move across the grid of three columns.
                Keys.onLeftPressed: if (keyBtn.index % 3 > 0) root.focusKey(keyBtn.index - 1)
                Keys.onRightPressed: if (keyBtn.index % 3 < 2) root.focusKey(keyBtn.index + 1)
                Keys.onUpPressed: root.focusKey(keyBtn.index - 3)
                Keys.onDownPressed: root.focusKey(keyBtn.index + 3)
                FocusRing { shown: keyBtn.visualFocus; cornerRadius: 14 }

                contentItem: ColumnLayout {
                    spacing: 0
                    Item { Layout.fillHeight: true }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: keyBtn.modelData
                        color: Theme.text
                        font.family: Theme.fontMono
                        font.pixelSize: 22
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        horizontalAlignment: Text.AlignHCenter
                        visible: keyBtn.subLabel.length > 0
                        text: keyBtn.subLabel
                        color: Theme.textFaint
                        font.pixelSize: 9
                        font.letterSpacing: 1.1
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillHeight: true }
                }

                background: Rectangle {
                    radius: 14
                    border.width: 1
                    color: keyBtn.down ? Theme.brandSoft
                                       : (keyBtn.hovered ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(1, 1, 1, 0.02))
                    border.color: keyBtn.hovered ? Theme.buttonBorderHi : Theme.buttonBorder
                    Behavior on color { ColorAnimation { duration: 160 } }
                    Behavior on border.color { ColorAnimation { duration: 160 } }

                    Rectangle {
                        anchors.top: parent.top
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.margins: 1
                        height: 1
                        radius: parent.radius
                        color: Qt.rgba(1, 1, 1, 0.06)
                    }

                    SpotlightOverlay {
                        objectName: "spotlight"
                        anchors.fill: parent
                        cornerRadius: 14
                        tint: Theme.brandLight
                        strength: 0.22
                        spotRadius: 90
                    }
                }

                SequentialAnimation {
                    id: enterAnim
                    PauseAnimation { duration: keyBtn.index * Theme.stagger }
                    ParallelAnimation {
                        NumberAnimation {
                            target: keyBtn; property: "opacity"; to: 1
                            duration: Theme.dur
                            easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve
                        }
                        NumberAnimation {
                            target: enterTx; property: "y"; to: 0
                            duration: Theme.dur
                            easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve
                        }
                    }
                }

                Component.onCompleted: enterAnim.start()
            }
        }
    }
}
