import QtQuick
import QtTest
import QuorbaDialer

// NetworkIndicator and BandwidthMeter.
TestCase {
    id: tc
    name: "Indicators"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: indicatorComponent
        NetworkIndicator {}
    }

    Component {
        id: meterComponent
        BandwidthMeter {}
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function bar(indicator, i) {
        return findChild(indicator, "bar" + i)
    }

    // --- NetworkIndicator ---

    function test_barsByLevel_data() {
        return [
            { tag: "unknown", level: "unknown", bars: 0, tint: "textFaint", slash: false, pulse: false },
            { tag: "good", level: "good", bars: 4, tint: "green", slash: false, pulse: false },
            { tag: "fair", level: "fair", bars: 3, tint: "amber", slash: false, pulse: false },
            { tag: "poor", level: "poor", bars: 2, tint: "red", slash: false, pulse: true },
            { tag: "poor, slow", level: "poor", bars: 1, tint: "red", slash: false, pulse: true },
            { tag: "offline", level: "offline", bars: 0, tint: "red", slash: true, pulse: true },
        ]
    }

    function test_barsByLevel(row) {
        fake.update(network, { level: row.level, bars: row.bars })
        const indicator = createTemporaryObject(indicatorComponent, tc)
        const tint = Theme[row.tint]
        verify(Qt.colorEqual(indicator.tint, tint))
        for (let i = 0; i < 4; ++i) {
            const expected = i < row.bars ? tint : Qt.rgba(tint.r, tint.g, tint.b, 0.22)
            tryVerify(function () { return Qt.colorEqual(bar(indicator, i).color, expected) }, 1000,
                      "bar " + i + " " + bar(indicator, i).color)
            compare(bar(indicator, i).height, 5 + 3 * i)
        }
        compare(findChild(indicator, "slash").visible, row.slash)
        compare(findChild(indicator, "pulse").running, row.pulse)
    }

    function test_recoveryEndsThePulseAtFullOpacity() {
        fake.update(network, { level: "poor", bars: 2 })
        const indicator = createTemporaryObject(indicatorComponent, tc)
        tryVerify(function () { return indicator.opacity < 0.9 }, 2000, "the indicator pulses")
        fake.update(network, { level: "good", bars: 4 })
        compare(indicator.opacity, 1)
        verify(!findChild(indicator, "pulse").running)
    }

    function test_clickAsksForAMeasurement() {
        const indicator = createTemporaryObject(indicatorComponent, tc)
        mouseClick(indicator)
        compare(fake.count(network, "probeNow"), 1)
        fake.update(network, { label: "Fair connection", detail: "Latency 120 ms · jitter 30 ms" })
        compare(findChild(indicator, "tip").text, "Fair connection\nLatency 120 ms · jitter 30 ms")
    }

    function test_withoutNetworkObject() {
        fake.remove("network")
        const indicator = createTemporaryObject(indicatorComponent, tc)
        compare(indicator.level, "unknown")
        compare(indicator.bars, 0)
        const faint = Theme.textFaint
        for (let i = 0; i < 4; ++i)
            verify(Qt.colorEqual(bar(indicator, i).color, Qt.rgba(faint.r, faint.g, faint.b, 0.22)))
        verify(!findChild(indicator, "slash").visible)
        compare(findChild(indicator, "tip").text, "Connection")
        mouseClick(indicator)   // nothing to call, and no error
    }

    // --- BandwidthMeter ---

    function test_totalFormatting_data() {
        return [
            { tag: "0", kbps: 0, text: "0.0 kbps" },
            { tag: "9.94", kbps: 9.94, text: "9.9 kbps" },
            { tag: "9.95", kbps: 9.95, text: "10.0 kbps" },
            { tag: "9.96", kbps: 9.96, text: "10.0 kbps" },
            { tag: "10.4", kbps: 10.4, text: "10 kbps" },
            { tag: "10.5", kbps: 10.5, text: "11 kbps" },
            { tag: "123.6", kbps: 123.6, text: "124 kbps" },
        ]
    }

    function test_totalFormatting(row) {
        const meter = createTemporaryObject(meterComponent, tc)
        fake.set(netMeter, "totalKbps", row.kbps)
        compare(findChild(meter, "total").text, row.text)
    }

    function test_splitAndIdleLook() {
        const meter = createTemporaryObject(meterComponent, tc)
        fake.update(netMeter, { upKbps: 3.4, downKbps: 11.5, totalKbps: 14.9, sessionMB: 1.25 })
        compare(findChild(meter, "split").text, "↑3 ↓12")
        verify(!meter.onCall)
        verify(Qt.colorEqual(findChild(meter, "total").color, Theme.textDim))
        verify(!findChild(meter, "savedChip").visible)
        compare(meter.tipText(), "Idle — notification stream only\nAll app traffic · 1.3 MB this session")
    }

    function test_onCallWithAndWithoutSaving() {
        const meter = createTemporaryObject(meterComponent, tc)
        fake.update(netMeter, { sessionMB: 2 })
        fake.update(call, { totalKbps: 80, upKbps: 64.04, downKbps: 16, legacyKbps: 91.66,
                            savedPercent: 0, wireFormat: "JSON base64" })
        verify(meter.onCall)
        verify(Qt.colorEqual(findChild(meter, "total").color, Theme.text))
        verify(!findChild(meter, "savedChip").visible)
        compare(meter.tipText(), "On call · JSON base64 · media 64.0 kbps up, 16.0 kbps down\n"
                                 + "All app traffic · 2.0 MB this session")
        fake.update(call, { savedPercent: 30, wireFormat: "μ-law binary" })
        const chip = findChild(meter, "savedChip")
        verify(chip.visible)
        compare(chip.children[0].text, "30% less")
        compare(meter.tipText(), "On call · μ-law binary · media 64.0 kbps up; the old JSON format would use 91.7 kbps"
                                 + " for the same audio\nAll app traffic · 2.0 MB this session")
    }

    // The read-out keeps one width, idle or in a call, with the saved chip
    // or without, up to three figures of total and three each way: what
    // stands beside it in the header does not move as its figures change.
    function test_keepsOneWidth() {
        const meter = createTemporaryObject(meterComponent, tc)
        waitForRendering(meter)
        const width = meter.implicitWidth
        const steps = [
            function () { fake.update(netMeter, { totalKbps: 0.4, upKbps: 0.1, downKbps: 0.3 }) },
            function () { fake.update(call, { totalKbps: 50, savedPercent: 40 }) },
            function () { fake.update(netMeter, { totalKbps: 999, upKbps: 999, downKbps: 999 }) },
            function () { fake.set(call, "savedPercent", 100) },
            function () { fake.update(call, { totalKbps: 0, savedPercent: 0 }) },
            function () { fake.update(netMeter, { totalKbps: 12.3, upKbps: 4, downKbps: 8 }) },
        ]
        for (let i = 0; i < steps.length; ++i) {
            steps[i]()
            waitForRendering(meter)
            compare(meter.implicitWidth, width, "step " + i)
        }
        // The figures stay whole in their room.
        fake.update(netMeter, { totalKbps: 999, upKbps: 999, downKbps: 999 })
        fake.set(call, "savedPercent", 100)
        waitForRendering(meter)
        const total = findChild(meter, "total"), split = findChild(meter, "split")
        verify(total.contentWidth <= total.width + 0.5)
        verify(split.contentWidth <= split.width + 0.5)
        const chip = findChild(meter, "savedChip")
        verify(chip.visible)
        verify(chip.width <= chip.parent.width)
    }
}
