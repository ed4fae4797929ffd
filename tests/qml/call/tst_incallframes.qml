import QtQuick
import QtTest
import QuorbaDialer

// What a live call draws on the software path (these tests draw on it): the
// call card's loops (the pulse ring, the LIVE dot, the queue badge) make the
// window draw again many times a second, and the data panel's layer with its
// card beneath it with each of those frames. The loops change together on
// the ticks of one clock, 25 times a second, one frame per tick; they
// look as 60 Hz animations of the same curves did. None of what a frame
// draws may be a fill that Qt's raster engine hands to its thread pool (a
// see-through one of 96 rows or more, as the dark theme's cards are), in
// either theme: the pool's threads would wake several times for every frame
// of the call.
Item {
    id: harness
    width: 1100
    height: 720

    Item { id: box; anchors.fill: parent }
    Component { id: comp; InCallView {} }

    TestCase {
        id: testCase
        name: "InCallFrames"
        when: windowShown

        function init() {
            fake.reset()
        }
        function cleanup() {
            Theme.dark = false
            box.visible = true
        }

        // How often the pooled threads woke while the window drew so many
        // frames.
        function pooledWakeupsOver(frames) {
            const window = harness.Window.window
            let drawn = 0
            const count = function () { ++drawn }
            window.frameSwapped.connect(count)
            // From a few frames on: a pooled thread that woke for an
            // earlier frame has gone back to waiting.
            tryVerify(function () { return drawn >= 3 }, 20000, "the window draws")
            const before = pooledThreads.snapshot()
            tryVerify(function () { return drawn >= 3 + frames }, 20000, "the window draws " + frames + " frames")
            const n = pooledThreads.wakeupsSince(before)
            window.frameSwapped.disconnect(count)
            return n
        }

        function test_liveCallDrawsOnTheDrawingThread_data() {
            return [
                { tag: "light", dark: false },
                { tag: "dark", dark: true }
            ]
        }
        function test_liveCallDrawsOnTheDrawingThread(data) {
            Theme.dark = data.dark
            fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "Sales Desk",
                                durationSec: 83, backendStatus: "in-progress", totalKbps: 64, upKbps: 32, downKbps: 32,
                                dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
            const p = createTemporaryObject(comp, box)
            const panel = findChild(p, "bodyFlick")
            verify(panel.layer.enabled, "the data panel draws through its layer")
            verify(findChild(p, "dataArea").height * Screen.devicePixelRatio >= 96, "a card of 96 rows or more")
            waitForRendering(p)
            compare(pooledWakeupsOver(30), 0, "pooled threads woke while the call was drawn")
        }

        function liveCall() {
            fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "Sales Desk",
                                durationSec: 83, backendStatus: "in-progress" })
            return createTemporaryObject(comp, box)
        }

        // Over a second and more of the clock's own time, the live call
        // draws one frame per tick of the clock at most, and no more than
        // the clock's 25 ticks a second: nothing else of the card moves by
        // itself, and no loop draws at the animation driver's rate.
        function test_liveCallDrawsOneFramePerTick() {
            const p = liveCall()
            const clock = findChild(p, "loopClock")
            verify(clock.running, "the loops run in a live call")
            waitForRendering(p)
            const window = harness.Window.window
            let frames = 0
            let ticks = 0
            const countFrame = function () { ++frames }
            const countTick = function () { ++ticks }
            // From a tick on, so that the frames of the page coming up are over.
            clock.triggered.connect(countTick)
            tryVerify(function () { return ticks >= 2 }, 20000, "the clock ticks")
            window.frameSwapped.connect(countFrame)
            ticks = 0
            const start = clock.elapsed
            tryVerify(function () { return ticks >= 25 && clock.elapsed - start >= 1000 }, 30000,
                      "the clock ticks for a second")
            window.frameSwapped.disconnect(countFrame)
            clock.triggered.disconnect(countTick)
            verify(frames > 0, "the loops draw")
            verify(frames <= ticks + 1, frames + " frames for " + ticks + " ticks")
            const perSecond = frames * 1000 / (clock.elapsed - start)
            verify(perSecond <= 27, perSecond.toFixed(1) + " frames a second")
        }

        // What the loops show at moments of the clock's time: the curves of
        // the animations they stand for (the ring grows and fades, easing
        // out, every 1.5 s; the dot fades to 0.3 and back every 1.4 s; the
        // badge to 0.55 and back every 1.8 s), each from its own start.
        function test_loopsShowTheirCurves() {
            fake.update(call, { state: "idle", number: "+919876543210" })
            const p = createTemporaryObject(comp, box)
            const clock = findChild(p, "loopClock")
            verify(!clock.running, "no loop runs before the call")
            clock.frozenNow = 5000
            const ring = findChild(p, "pulseRing")
            const dot = findChild(p, "liveDot")
            const badge = findChild(p, "queueBadge")
            const at = function (ms) {
                clock.frozenNow = 5000 + ms
                clock.tick()
            }
            fake.set(call, "state", "connecting")
            verify(clock.running)
            const ringCurve = [[0, 0.35, 1], [375, 0.196875, 1.30625], [750, 0.0875, 1.525],
                               [1125, 0.021875, 1.65625], [1500, 0.35, 1], [1875, 0.196875, 1.30625]]
            for (const c of ringCurve) {
                at(c[0])
                fuzzyCompare(ring.opacity, c[1], 1e-6, "ring opacity at " + c[0] + " ms")
                fuzzyCompare(ring.scale, c[2], 1e-6, "ring scale at " + c[0] + " ms")
            }
            // Live 2000 ms into the ring's loops: the dot starts from full.
            at(2000)
            fake.set(call, "state", "in-progress")
            verify(dot.visible)
            const dotCurve = [[0, 1], [175, 0.825], [350, 0.65], [700, 0.3], [1050, 0.65], [1400, 1], [1750, 0.65]]
            for (const c of dotCurve) {
                at(2000 + c[0])
                fuzzyCompare(dot.opacity, c[1], 1e-6, "dot opacity at " + c[0] + " ms")
            }
            // 3750 ms: the ring half-way into its third loop, as it was without the dot.
            fuzzyCompare(ring.opacity, 0.0875, 1e-6, "the ring goes on with its own loops")
            // A call waiting from 4000 ms on.
            at(4000)
            fake.set(incoming, "count", 1)
            verify(badge.visible)
            const badgeCurve = [[0, 1], [450, 0.775], [900, 0.55], [1350, 0.775], [1800, 1]]
            for (const c of badgeCurve) {
                at(4000 + c[0])
                fuzzyCompare(badge.opacity, c[1], 1e-6, "badge opacity at " + c[0] + " ms")
            }
            // The call ends: the badge keeps the clock going on its own.
            fake.set(call, "state", "completed")
            verify(clock.running, "the badge still fades")
            verify(!ring.visible && !dot.visible)
            fake.set(incoming, "count", 0)
            verify(!clock.running, "nothing left to move")
        }

        // The system's clock stepping back (or far ahead) neither stops the
        // loops nor throws them about: the loops go on from where they were.
        function test_clockStepsLeaveTheLoopsGoing() {
            fake.update(call, { state: "idle", number: "+919876543210" })
            const p = createTemporaryObject(comp, box)
            const clock = findChild(p, "loopClock")
            const ring = findChild(p, "pulseRing")
            clock.frozenNow = 100000
            fake.set(call, "state", "connecting")
            clock.frozenNow += 375
            clock.tick()
            fuzzyCompare(ring.scale, 1.30625, 1e-6)
            clock.frozenNow -= 3600000 // an hour back
            clock.tick()
            fuzzyCompare(ring.scale, 1.30625, 1e-6, "no time passed")
            clock.frozenNow += 375
            clock.tick()
            fuzzyCompare(ring.scale, 1.525, 1e-6, "and on it goes")
            clock.frozenNow += 86400000 // a day ahead: a second at most
            clock.tick()
            fuzzyCompare(clock.elapsed, 1750, 1e-6)
        }

        // A call page that is not shown (the agent on another page during
        // the call) moves nothing: a change drawn nowhere would still cost
        // the window a frame.
        function test_hiddenPageStopsTheClock() {
            const p = liveCall()
            const clock = findChild(p, "loopClock")
            verify(clock.running)
            box.visible = false
            verify(!clock.running, "the clock stops with the page hidden")
            box.visible = true
            verify(clock.running, "and runs again once it shows")
        }
    }
}
