import QtQuick

// The clock of looping animations that go on for as long as a call does (the
// call card's pulse ring, its LIVE dot, the queue badge): what they show is
// worked out from `elapsed` on each tick, and every loop of one card ticks
// with the same clock.
//
// A declarative Animation changes its property at the animation driver's
// rate, about 60 times a second, and each change is a frame of the whole
// window: on the software path (no GPU) that is most of a live call's cost.
// These loops are slow: at 25 ticks a second the fastest of them, the pulse
// ring as it starts to grow, moves its edge less than a pixel from one tick
// to the next and its opacity by 2 % at most; the LIVE dot's opacity steps
// by 4 %, the queue badge's by 2 %: steps the eye does not see. Ticking
// together, the loops of a card make one frame per tick between them,
// however many of them run.
//
// `elapsed` is real time, so a late tick shows the loop where it then
// stands: the loops keep their speed on a busy machine. A test sets its own
// time in `frozenNow`, moves it on and calls `tick()`.
Timer {
    id: clock

    // Milliseconds between ticks.
    interval: 40
    repeat: true

    // Milliseconds the clock has run, as of its last tick. A clock stopped
    // and started again goes on from where it stopped, so a loop that began
    // before the stop keeps its place.
    property real elapsed: 0
    // A test's clock in milliseconds (NaN: the real one).
    property real frozenNow: NaN
    property real _last: NaN // the time source at the last tick

    function now() {
        return isNaN(frozenNow) ? Date.now() : frozenNow
    }
    // The clock's reading at this moment (not only as of the last tick):
    // where a loop that starts now begins. A step of the system's clock
    // counts as no time if it goes back, and as a second at most forwards.
    function reading() {
        const d = isNaN(_last) ? 0 : now() - _last
        return elapsed + Math.min(Math.max(d, 0), 1000)
    }
    // Where a loop of `period` milliseconds that began at the reading
    // `since` stands at the last tick, from 0 (its start) up to 1. A loop
    // that began after the last tick is at its start.
    function phase(period, since) {
        const t = elapsed - since
        return t <= 0 ? 0 : (t % period) / period
    }
    function tick() {
        elapsed = reading()
        _last = now()
    }

    onRunningChanged: {
        if (running)
            _last = now()
    }
    onTriggered: tick()
}
