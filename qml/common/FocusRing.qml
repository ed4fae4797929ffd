import QtQuick

// The outline around the control that has the keyboard focus, drawn just
// outside its parent. A control shows it for `visualFocus` (focus that came
// from the keyboard, never from a click); a plain item that only the keyboard
// focuses shows it for `activeFocus`.
Rectangle {
    id: ring

    property bool shown: false
    // The corner radius of the control it surrounds.
    property real cornerRadius: 8
    property real gap: 3
    // Set on a layer that stays dark in both modes (the ringing overlay):
    // the ring takes the dark mode's colour there, which reads on it.
    property bool onDarkLayer: false

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -gap
    z: 100
    radius: cornerRadius + gap
    color: "transparent"
    border.width: 2
    border.color: Theme.dark || onDarkLayer ? Branding.brandLightDark : Theme.brand
    visible: shown
    Accessible.ignored: true
}
