import QtQuick
import QtTest
import QuorbaDialer

TestCase {
    id: tc
    name: "StatusStrip"
    width: 168
    height: 300
    visible: true
    when: windowShown

    Component {
        id: stripComponent
        StatusStrip { width: 168 }
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function rowText(strip, name) {
        return findChild(strip, name).text
    }

    function test_rowsFollowTheServices_data() {
        return [
            { tag: "signed in", target: "app", prop: "loggedIn", row: "accountRow",
              on: { text: "Account", glyph: "user", tint: "green" }, off: { text: "Account", glyph: "user", tint: "red" } },
            { tag: "receiving", target: "incoming", prop: "connected", row: "inboundRow",
              on: { text: "Receiving", glyph: "signal", tint: "green" }, off: { text: "No inbound", glyph: "signal", tint: "red" } },
            { tag: "available", target: "availability", prop: "isAvailable", row: "availabilityRow",
              on: { text: "Available", glyph: "check", tint: "green" }, off: { text: "Unavailable", glyph: "clock", tint: "amber" } },
        ]
    }

    // Each row follows its own service flag and no other.
    function test_rowsFollowTheServices(data) {
        const strip = createTemporaryObject(stripComponent, tc)
        const objects = { app: app, incoming: incoming, availability: availability }
        const rows = ["accountRow", "inboundRow", "availabilityRow"]
        const before = rows.map(function (r) { return findChild(strip, r).text + findChild(strip, r).tint })
        fake.set(objects[data.target], data.prop, true)
        for (let i = 0; i < rows.length; ++i) {
            const r = findChild(strip, rows[i])
            if (rows[i] === data.row) {
                compare(r.text, data.on.text)
                compare(r.glyph, data.on.glyph)
                verify(Qt.colorEqual(r.tint, Theme[data.on.tint]), rows[i] + " " + r.tint)
            } else {
                compare(r.text + r.tint, before[i], rows[i] + " did not change")
            }
        }
        fake.set(objects[data.target], data.prop, false)
        const row = findChild(strip, data.row)
        compare(row.text, data.off.text)
        compare(row.glyph, data.off.glyph)
        verify(Qt.colorEqual(row.tint, Theme[data.off.tint]))
    }

    // Availability is known only while the service is reached: otherwise
    // the row says the program is connecting or reconnecting, never
    // "Available" (nor "Unavailable", which is the agent's state).
    function test_availabilityRowWhileTheServiceIsNotReached_data() {
        return [
            { tag: "not heard yet", reach: "unknown", text: "Connecting…", tint: "amber" },
            { tag: "not reached", reach: "unreached", text: "Reconnecting…", tint: "red" },
        ]
    }

    function test_availabilityRowWhileTheServiceIsNotReached(data) {
        const strip = createTemporaryObject(stripComponent, tc)
        fake.set(availability, "isAvailable", true)
        fake.set(app, "serviceReach", data.reach)
        const row = findChild(strip, "availabilityRow")
        compare(row.text, data.text)
        compare(row.glyph, "clock")
        verify(Qt.colorEqual(row.tint, Theme[data.tint]))
        fake.set(app, "serviceReach", "reached")
        compare(row.text, "Available")
    }

    function test_microphoneStates_data() {
        return [
            { tag: "unknown", state: "unknown", glyph: "mic", tint: "red", text: "Mic" },
            { tag: "checking", state: "checking", glyph: "mic", tint: "amber", text: "Checking…" },
            { tag: "ok", state: "ok", glyph: "mic", tint: "green", text: "Mic" },
            { tag: "denied", state: "denied", glyph: "mic-off", tint: "red", text: "Mic blocked" },
            { tag: "nomic", state: "nomic", glyph: "mic-off", tint: "red", text: "No mic" },
            { tag: "silent", state: "silent", glyph: "mic-off", tint: "red", text: "Mic silent" },
            { tag: "other", state: "weird", glyph: "mic", tint: "red", text: "Mic" },
        ]
    }

    function test_microphoneStates(row) {
        const strip = createTemporaryObject(stripComponent, tc)
        fake.set(micCheck, "state", row.state)
        compare(findChild(strip, "micIcon").name, row.glyph)
        verify(Qt.colorEqual(findChild(strip, "micIcon").color, Theme[row.tint]))
        compare(rowText(strip, "micText"), row.text)
    }

    function test_testAndStopCallTheMeter() {
        const strip = createTemporaryObject(stripComponent, tc)
        const control = findChild(strip, "micTest")
        compare(control.text, "Test")
        mouseClick(control)
        compare(fake.count(micCheck, "startMeter"), 1)
        compare(fake.count(micCheck, "stopMeter"), 0)
        fake.set(micCheck, "metering", true)
        compare(control.text, "Stop")
        mouseClick(control, -3, -3)   // the click area reaches 5 px beyond the text
        compare(fake.count(micCheck, "stopMeter"), 1)
        compare(fake.count(micCheck, "startMeter"), 1)
    }

    function test_meterThresholds_data() {
        return [
            { tag: "silence", level: 0, fill: 0, tint: "green" },
            { tag: "0.1", level: 0.1, fill: 0.16, tint: "green" },
            { tag: "0.22 is still green", level: 0.22, fill: 0.352, tint: "green" },
            { tag: "0.3", level: 0.3, fill: 0.48, tint: "amber" },
            { tag: "0.62 is still amber", level: 0.62, fill: 0.992, tint: "amber" },
            { tag: "0.7 full and red", level: 0.7, fill: 1, tint: "red" },
            { tag: "above full scale", level: 1.5, fill: 1, tint: "red" },
        ]
    }

    function test_meterThresholds(row) {
        const strip = createTemporaryObject(stripComponent, tc)
        const track = findChild(strip, "meterTrack")
        const fill = findChild(strip, "meterFill")
        fake.set(micCheck, "level", row.level)
        tryVerify(function () { return Math.abs(fill.width - track.width * row.fill) < 0.01 }, 1000,
                  "fill " + fill.width + " of " + track.width)
        verify(Qt.colorEqual(fill.color, Theme[row.tint]))
    }
}
