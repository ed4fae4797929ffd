import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

// The moment after the window brings something up: which presses the
// control it gave the keys to ignores, and which clicks a page that came up
// swallows.
Item {
    id: harness
    width: 400
    height: 300

    Button { id: landing; objectName: "landing"; x: 10; y: 10; text: "Landed on" }
    Button { id: other; objectName: "other"; x: 10; y: 60; text: "Reached by Tab" }
    Button { id: disabled; x: 10; y: 110; enabled: false; text: "Disabled" }

    Button {
        id: beneath
        x: 200; y: 10; width: 150; height: 150
        text: "Beneath"
        property int clicks: 0
        onClicked: clicks++
        ArrivalShield { id: shield }
    }

    TestCase {
        name: "Arrival"
        when: windowShown

        function init() {
            Arrival.holdMs = 1000
            Arrival.frozenNow = 5000
            Arrival.landed = null
            beneath.clicks = 0
        }
        function cleanup() { Arrival.frozenNow = NaN }

        function press(key, modifiers, autoRepeat) {
            return { key: key, modifiers: modifiers || Qt.NoModifier, isAutoRepeat: !!autoRepeat }
        }

        function test_holdsKey_data() {
            return [
                { tag: "Space at once", item: "landing", key: Qt.Key_Space, after: 0, held: true },
                { tag: "Return at 999 ms", item: "landing", key: Qt.Key_Return, after: 999, held: true },
                { tag: "keypad Enter", item: "landing", key: Qt.Key_Enter, mods: Qt.KeypadModifier, after: 500, held: true },
                { tag: "Return at 1000 ms", item: "landing", key: Qt.Key_Return, after: 1000, held: false },
                { tag: "a repeat of a key held since before", item: "landing", key: Qt.Key_Return, after: 5000,
                  repeat: true, held: true },
                { tag: "a digit", item: "landing", key: Qt.Key_5, after: 0, held: false },
                { tag: "a letter", item: "landing", key: Qt.Key_A, after: 0, held: false },
                { tag: "Tab", item: "landing", key: Qt.Key_Tab, after: 0, held: false },
                { tag: "Ctrl+Return", item: "landing", key: Qt.Key_Return, mods: Qt.ControlModifier, after: 0, held: false },
                { tag: "another control", item: "other", key: Qt.Key_Space, after: 0, held: false },
            ]
        }
        function test_holdsKey(d) {
            verify(Arrival.land(landing))
            verify(landing.activeFocus)
            Arrival.frozenNow += d.after
            const item = d.item === "landing" ? landing : other
            compare(Arrival.holdsKey(item, press(d.key, d.mods, d.repeat)), d.held)
        }

        // The first press after the hold is the agent's: its repeats act too.
        function test_firstPressAfterTheHoldEndsIt() {
            verify(Arrival.land(landing))
            Arrival.frozenNow += 1200
            verify(!Arrival.holdsKey(landing, press(Qt.Key_Return)))
            verify(!Arrival.holdsKey(landing, press(Qt.Key_Return, 0, true)))
            compare(Arrival.landed, null)
        }

        // Keys that leave the control end its hold: coming back is the agent's doing.
        function test_leavingEndsTheHold() {
            verify(Arrival.land(landing))
            other.forceActiveFocus(Qt.TabFocusReason)
            compare(Arrival.landed, null)
            landing.forceActiveFocus(Qt.TabFocusReason)
            verify(!Arrival.holdsKey(landing, press(Qt.Key_Space)))
        }

        // The hold reaches the control: Space on it does nothing, then acts.
        function test_landedButtonIgnoresSpace() {
            let clicked = 0
            const onClick = function() { clicked++ }
            landing.clicked.connect(onClick)
            landing.Keys.pressed.connect(function(event) { event.accepted = Arrival.holdsKey(landing, event) })
            verify(Arrival.land(landing, Qt.TabFocusReason))
            verify(landing.visualFocus)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(clicked, 0)
            Arrival.frozenNow += 1000
            keyClick(Qt.Key_Space)
            compare(clicked, 1)
            landing.clicked.disconnect(onClick)
        }

        function test_landOnWhatCannotTakeTheKeys() {
            verify(!Arrival.land(disabled))
            verify(!Arrival.land(null))
            compare(Arrival.landed, null)
        }

        // A shield swallows clicks and double-clicks for the moment after it
        // is armed; then they reach what lies beneath.
        function test_shield_data() {
            return [
                { tag: "at once", after: 0, clicks: 0 },
                { tag: "a slow double-click's second half", after: 750, clicks: 0 },
                { tag: "just under a second", after: 999, clicks: 0 },
                { tag: "a second later", after: 1000, clicks: 1 },
            ]
        }
        function test_shield(d) {
            shield.arm()
            Arrival.frozenNow += d.after
            mouseClick(beneath)
            compare(beneath.clicks, d.clicks)
            // A button counts each click of a double-click.
            mouseDoubleClickSequence(beneath)
            compare(beneath.clicks, d.clicks === 0 ? 0 : 3)
        }
    }
}
