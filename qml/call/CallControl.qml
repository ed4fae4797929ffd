import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One round button of the in-call control row with its caption beneath.
// `active` paints the amber "on" look (muted, other party held); `ending`
// paints the red End button.
ColumnLayout {
    id: cell

    property int size: 56
    property string iconName
    property bool iconFilled: false
    property real iconSize: 25
    property color iconColor: Theme.text
    property real iconRotation: 0
    property bool animateIconColor: true
    // Add call's ring changes at once; Mute's and Hold's fade like the fill.
    property bool animateRing: true
    property bool active: false
    property bool ending: false
    property bool pulsing: false
    property bool spinning: false
    property bool fadeDisabled: false
    property string caption
    property color captionColor: Theme.textDim
    // Translucent white on the dark theme; white vanishes on the light page,
    // so there the same strengths are black.
    readonly property real ink: Theme.dark ? 1 : 0
    readonly property color hoverTint: Qt.rgba(ink, ink, ink, 0.10)
    readonly property color restTint: Qt.rgba(ink, ink, ink, 0.06)
    readonly property color ringTint: Qt.rgba(ink, ink, ink, 0.12)
    property color ringColor: active ? Theme.amber : ringTint

    signal clicked()

    // Gives the button the keys, with its focus ring.
    function takeFocus() { btn.forceActiveFocus(Qt.TabFocusReason) }

    spacing: 5

    Button {
        id: btn
        objectName: cell.objectName + "_button"
        Accessible.name: cell.caption
        // Mute and Hold read as pressed while they are on.
        Accessible.pressed: cell.active
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: cell.size
        implicitHeight: cell.size
        padding: 0
        hoverEnabled: true
        // Only the button fades while disabled, its caption stays readable.
        opacity: cell.enabled ? 1 : 0.4
        Behavior on opacity { enabled: cell.fadeDisabled; NumberAnimation { duration: 160 } }
        scale: down ? 0.92 : (hovered ? 1.04 : 1)
        Behavior on scale { NumberAnimation { duration: 110; easing.type: Easing.OutCubic } }

        contentItem: Item {
            Icon {
                objectName: cell.objectName + "_icon"
                anchors.centerIn: parent
                name: cell.iconName
                filled: cell.iconFilled
                size: cell.iconSize
                color: cell.iconColor
                rotation: cell.iconRotation
                Behavior on color { enabled: cell.animateIconColor && !cell.ending; ColorAnimation { duration: 200 } }

                SequentialAnimation on opacity {
                    running: cell.pulsing
                    loops: Animation.Infinite
                    // Stopping finishes the cycle, so the icon rests at full opacity.
                    alwaysRunToEnd: true
                    NumberAnimation { to: 0.35; duration: 400 }
                    NumberAnimation { to: 1.0; duration: 400 }
                }
                // Stopping finishes the turn, so the icon comes to rest upright
                // instead of tilted wherever the work ended.
                RotationAnimation on rotation {
                    running: cell.spinning
                    loops: Animation.Infinite
                    alwaysRunToEnd: true
                    from: 0; to: 360; duration: 900
                }
            }
        }
        background: Item {
            Rectangle {
                objectName: cell.objectName + "_ring"
                anchors.fill: parent
                visible: !cell.ending
                radius: cell.size / 2
                color: cell.active ? "#78350f" : (btn.hovered ? cell.hoverTint : cell.restTint)
                border.width: 1
                border.color: cell.ringColor
                Behavior on color { ColorAnimation { duration: 200 } }
                Behavior on border.color { enabled: cell.animateRing; ColorAnimation { duration: 200 } }
            }
            Rectangle {
                anchors.fill: parent
                visible: cell.ending
                radius: cell.size / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: btn.hovered ? "#fb7185" : "#f43f5e" }
                    GradientStop { position: 1; color: Theme.red }
                }
            }
        }
        onClicked: cell.clicked()
        FocusRing { shown: btn.visualFocus; cornerRadius: cell.size / 2 }
    }
    Label {
        objectName: cell.objectName + "_caption"
        Layout.alignment: Qt.AlignHCenter
        text: cell.caption
        color: cell.captionColor
        font.pixelSize: 10
    }
}
