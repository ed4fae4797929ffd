pragma Singleton
import QtQuick

// What the window brings up, or hands the keys to, by itself (a call that
// starts or answers itself, the wrap-up, the ringing layer, the dialer page
// after Done or after signing in) comes up under the agent's hands: a second
// press, or a key typed on, was meant for what was there a moment ago and
// must not act on what came up. For `holdMs` after that moment
// - the control the window gave the keys to (land()) ignores Space and
//   Return: its key handler asks holdsKey(); every other key goes through,
//   so digits typed into a number field go in at once;
// - a page or bar that came up takes no click (ArrivalShield, armed when it
//   shows).
// A control the agent reached by Tab or clicked acts at once: only a landing
// starts a hold, and it is the landed control's alone. The clock is read at
// the key or click itself, so nothing runs while nothing happens.
QtObject {
    id: arrival

    property int holdMs: 1000
    // Tests stop the clock here (milliseconds) and move it on themselves;
    // NaN reads the real one.
    property real frozenNow: NaN

    // The control the window last gave the keys to, and when. Forgotten as
    // soon as the keys leave it: coming back to it is the agent's doing.
    property Item landed: null
    property real landedAt: 0
    property Connections watch: Connections {
        target: arrival.landed
        function onActiveFocusChanged() {
            if (arrival.landed && !arrival.landed.activeFocus)
                arrival.landed = null
        }
    }

    function now() { return isNaN(arrival.frozenNow) ? Date.now() : arrival.frozenNow }

    // Whether a moment that began at `since` (a now() reading) is still new.
    function fresh(since) { return arrival.now() - since < arrival.holdMs }

    // Gives `item` the keys on the window's own account. False when it
    // cannot take them (disabled, or inside a scope without focus). Whether
    // it is the item to give them to (shown, no popup holding the keys) is
    // the caller's to judge: a page that fades in is not visible yet.
    function land(item, reason) {
        if (!item)
            return false
        item.forceActiveFocus(reason === undefined ? Qt.OtherFocusReason : reason)
        if (!item.activeFocus)
            return false
        arrival.landed = item
        arrival.landedAt = arrival.now()
        return true
    }

    function activates(event) {
        const k = event.key
        return (k === Qt.Key_Space || k === Qt.Key_Return || k === Qt.Key_Enter)
                && (event.modifiers & ~Qt.KeypadModifier) === 0
    }

    // For the key handler of a control the window may land on: whether this
    // press is one to ignore. Space and Return within the hold, and the
    // repeats of one held down since before the landing, whenever they come.
    // The first new press after the hold is the agent's own.
    function holdsKey(item, event) {
        if (!item || item !== arrival.landed || !activates(event))
            return false
        if (fresh(arrival.landedAt) || event.isAutoRepeat)
            return true
        arrival.landed = null
        return false
    }
}
