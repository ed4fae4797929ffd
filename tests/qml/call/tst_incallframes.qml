import QtQuick
import QtTest
import QuorbaDialer

// What a live call draws with every frame on the software path (these tests
// draw on it): the call's animations (the pulse ring, the live dot) make the
// window draw again many times a second, and the data panel's layer with its
// card beneath it with each of those frames. None of it may be a fill that
// Qt's raster engine hands to its thread pool (a see-through one of 96 rows
// or more, as the dark theme's cards are), in either theme: the pool's
// threads would wake several times for every frame of the call.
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
    }
}
