import QtQuick

// Laid over a page or bar that the window brings up by itself: for
// Arrival.holdMs after arm() it swallows every press (a second click aimed
// at what was there before, the second half of a double-click); later
// presses go through to what lies beneath. Hover and the wheel always go
// through.
MouseArea {
    id: shield

    // When the page or bar last came up (Arrival.now()).
    property real since: -1e15

    function arm() { shield.since = Arrival.now() }

    anchors.fill: parent
    z: 1000
    acceptedButtons: Qt.AllButtons
    Accessible.ignored: true

    onPressed: (mouse) => { mouse.accepted = Arrival.fresh(shield.since) }
    onDoubleClicked: (mouse) => { mouse.accepted = Arrival.fresh(shield.since) }
}
