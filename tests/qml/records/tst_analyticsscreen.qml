import QtQuick
import QtTest
import QuorbaDialer

// The analytics page against the analytics fake: durations, the connect rate,
// the period switch's writes, the bars of the volume chart, the error strip,
// the tile grid's columns and the dispositions.
TestCase {
    id: tc
    name: "AnalyticsScreen"
    width: 1000
    height: 1400
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        AnalyticsScreen {}
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }
    function makePage(props) {
        const all = { width: tc.width, height: tc.height }
        for (const k in props || {})
            all[k] = props[k]
        const page = createTemporaryObject(pageComponent, tc, all)
        verify(page)
        waitForRendering(page)
        return page
    }

    function test_fmtDuration_data() {
        return [
            { tag: "none", sec: 0, text: "0m" },
            { tag: "negative", sec: -30, text: "0m" },
            { tag: "a second", sec: 1, text: "1s" },
            { tag: "42 s", sec: 42, text: "42s" },
            { tag: "59 s", sec: 59, text: "59s" },
            { tag: "one minute", sec: 60, text: "1m" },
            { tag: "5 min", sec: 300, text: "5m" },
            { tag: "3599 s", sec: 3599, text: "59m" },
            { tag: "an hour", sec: 3600, text: "1h 0m" },
            { tag: "3900 s", sec: 3900, text: "1h 5m" },
            { tag: "two hours", sec: 7200, text: "2h 0m" },
            { tag: "25h 1m 1s", sec: 25 * 3600 + 61, text: "25h 1m" },
        ]
    }
    function test_fmtDuration(data) {
        const page = makePage()
        compare(page.fmtDuration(data.sec), data.text)
    }

    // The talk-time tile: the total and, always, the average; short calls
    // average in seconds, not "0m".
    function test_talkTimeTile() {
        const page = makePage()
        const tile = el(page, "tileTalkTime")
        compare(tile.value, "0m")
        compare(tile.sub, "avg 0m")
        fake.update(analytics, { totalDurationSec: 3900, avgDurationSec: 59 })
        compare(tile.value, "1h 5m")
        compare(tile.sub, "avg 59s")
        fake.update(analytics, { totalDurationSec: 75, avgDurationSec: 25 })
        compare(tile.value, "1m")
        compare(tile.sub, "avg 25s")
    }

    function test_connectRate_data() {
        return [
            { tag: "1 of 2", connected: 1, total: 2, sub: "50% connect rate" },
            { tag: "1 of 8 rounds half up", connected: 1, total: 8, sub: "13% connect rate" },
            { tag: "2 of 3", connected: 2, total: 3, sub: "67% connect rate" },
            { tag: "0 of 5", connected: 0, total: 5, sub: "0% connect rate" },
            { tag: "29 of 200 is exactly 14.5", connected: 29, total: 200, sub: "15% connect rate" },
            { tag: "no calls: no sub-line", connected: 0, total: 0, sub: "" },
        ]
    }
    function test_connectRate(data) {
        const page = makePage()
        fake.update(analytics, { connectedCalls: data.connected, totalCalls: data.total })
        const tile = el(page, "tileConnected")
        compare(tile.value, String(data.connected))
        compare(tile.sub, data.sub)
        compare(el(tile, "subLine").visible, data.sub !== "")
        compare(el(page, "tileTotal").value, String(data.total))
    }

    // The page refreshes once when made and at each press of refresh; the
    // period switch writes the range only when it changes.
    function test_rangeWritesAndRefresh() {
        const page = makePage()
        compare(fake.count(analytics, "refresh"), 1)
        const week = el(page, "period_week"), month = el(page, "period_month")
        verify(week.active && !month.active)
        compare(el(page, "chartTitle").text, "Call volume by day")

        mouseClick(week)
        compare(fake.count(analytics, "write:range"), 0, "the active period writes nothing")

        mouseClick(month)
        compare(fake.allArgs(analytics, "write:range"), [["month"]])
        compare(analytics.range, "month")
        verify(month.active && !week.active)
        compare(el(page, "chartTitle").text, "Call volume by week")
        mouseClick(month)
        compare(fake.count(analytics, "write:range"), 1)

        mouseClick(week)
        compare(fake.allArgs(analytics, "write:range"), [["month"], ["week"]])

        mouseClick(el(page, "refreshButton"))
        mouseClick(el(page, "refreshButton"))
        compare(fake.count(analytics, "refresh"), 3)
        // (The service, not the page, refreshes on a range change.)
    }

    function test_loadingNote() {
        const page = makePage()
        verify(!el(page, "loadingNote").visible)
        fake.set(analytics, "loading", true)
        verify(el(page, "loadingNote").visible)
        compare(el(page, "loadingNote").text, "Loading…")
    }

    // Before the first figures the series is empty: no columns, same height.
    function test_emptySeriesKeepsTheChartHeight() {
        const page = makePage()
        const bars = el(page, "bars")
        compare(bars.height, 168)
        verify(!findChild(page, "bucket0"))
        const card = el(page, "chartCard").height

        fake.update(analytics, { series: [{ label: "Mon", total: 2, outbound: 1, inbound: 1, connected: 1 }],
                                 seriesPeak: 2 })
        waitForRendering(page)
        verify(findChild(page, "bucket0"))
        compare(bars.height, 168)
        compare(el(page, "chartCard").height, card)
    }

    function bucket(label, outbound, inbound) {
        return { label: label, total: outbound + inbound, outbound: outbound, inbound: inbound, connected: 0 }
    }

    // Outbound-only, inbound-only, empty and mixed buckets, scaled to the peak.
    function test_bars() {
        const page = makePage()
        fake.update(analytics, { series: [bucket("Mon", 4, 0), bucket("Tue", 0, 2), bucket("Wed", 0, 0),
                                          bucket("Thu", 1, 2)],
                                 seriesPeak: 4 })
        waitForRendering(page)
        const cols = [0, 1, 2, 3].map(function (i) { return el(page, "bucket" + i) })
        const area = el(cols[0], "barArea").height
        verify(area > 0)

        // Equal columns, 8 px apart, across the whole row.
        const bars = el(page, "bars")
        for (let i = 0; i < 4; ++i) {
            compare(cols[i].width, (bars.width - 24) / 4)
            compare(cols[i].x, i * (cols[0].width + 8))
        }

        // Outbound only: one brand part, the whole area (the peak).
        let stack = el(cols[0], "stack"), out = el(cols[0], "outboundPart"), inb = el(cols[0], "inboundPart")
        verify(stack.visible && !el(cols[0], "baseline").visible)
        compare(stack.height, area)
        verify(out.visible && !inb.visible)
        compare(out.height, stack.height)
        verify(Qt.colorEqual(out.color, Theme.brand))
        compare(el(cols[0], "total").text, "4")
        verify(el(cols[0], "total").font.bold)

        // Inbound only: one green part, half the peak.
        stack = el(cols[1], "stack"); out = el(cols[1], "outboundPart"); inb = el(cols[1], "inboundPart")
        compare(stack.height, area / 2)
        verify(!out.visible && inb.visible)
        compare(inb.height, stack.height)
        compare(inb.y + inb.height, stack.height)
        verify(Qt.colorEqual(inb.color, Theme.green))

        // No calls: the baseline only, a faint regular 0.
        verify(!el(cols[2], "stack").visible)
        const base = el(cols[2], "baseline")
        verify(base.visible)
        compare(base.height, 2)
        compare(base.y + base.height, area)
        compare(el(cols[2], "total").text, "0")
        verify(!el(cols[2], "total").font.bold)
        verify(Qt.colorEqual(el(cols[2], "total").color, Theme.textFaint))

        // Both: outbound on top of inbound, split 1 : 2, no gap.
        stack = el(cols[3], "stack"); out = el(cols[3], "outboundPart"); inb = el(cols[3], "inboundPart")
        compare(stack.height, area * 3 / 4)
        compare(stack.y + stack.height, area)
        verify(out.visible && inb.visible)
        fuzzyCompare(out.height, stack.height / 3, 0.001)
        fuzzyCompare(inb.height, stack.height * 2 / 3, 0.001)
        compare(out.y, 0)
        fuzzyCompare(out.y + out.height, inb.y, 0.001)

        compare(el(cols[3], "label").text, "Thu")
    }

    // A period without calls: every column a baseline, and no division by a peak of 0.
    function test_zeroBuckets() {
        const page = makePage()
        const series = []
        for (let i = 0; i < 12; ++i)
            series.push(bucket(String(i + 1) + " Jan", 0, 0))
        fake.update(analytics, { series: series, seriesPeak: 0 })
        waitForRendering(page)
        for (let i = 0; i < 12; ++i) {
            const col = el(page, "bucket" + i)
            verify(el(col, "baseline").visible)
            verify(!el(col, "stack").visible)
            compare(el(col, "stack").height, 0)
        }
    }

    function test_errorStrip() {
        const page = makePage({ width: 500 })
        const strip = el(page, "errorStrip")
        verify(!strip.visible)
        const tilesY = el(page, "tiles").y

        const longError = "Request failed. Please try again. The analytics service did not answer in time and the figures stay as they were."
        fake.set(analytics, "error", longError)
        verify(strip.visible)
        compare(strip.height, 40)
        compare(el(page, "errorText").text, longError)
        waitForRendering(page)
        verify(el(page, "errorText").truncated, "a long error stays on one line")
        compare(el(page, "errorText").lineCount, 1)
        tryCompare(el(page, "tiles"), "y", tilesY + 40 + 16)

        fake.set(analytics, "error", "")
        verify(!strip.visible)
        tryCompare(el(page, "tiles"), "y", tilesY)
    }

    function test_tileColumns_data() {
        return [
            { tag: "619 px: two", grid: 619, columns: 2 },
            { tag: "620 px: four", grid: 620, columns: 4 },
        ]
    }
    function test_tileColumns(data) {
        const page = makePage({ width: data.grid + 2 * Theme.pagePadH })
        const tiles = el(page, "tiles")
        verify(!el(page, "flick").overflow)
        tryCompare(tiles, "width", data.grid)
        compare(tiles.columns, data.columns)
        const a = el(page, "tileTotal"), b = el(page, "tileConnected"), c = el(page, "tileTalkTime")
        const cell = (data.grid - 12 * (data.columns - 1)) / data.columns
        tryVerify(function () { return Math.abs(a.width - cell) <= 1 }, 5000, "cell width " + a.width)
        verify(Math.abs(b.width - a.width) <= 1)
        compare(c.y > a.y, data.columns === 2)
    }

    function test_dispositions() {
        const page = makePage()
        verify(el(page, "dispositionsEmpty").visible)
        fake.set(analytics, "dispositions", [
            { key: "interested", label: "Interested", count: 4 },
            { key: "not_interested", label: "Not Interested", count: 1 }
        ])
        waitForRendering(page)
        verify(!el(page, "dispositionsEmpty").visible)
        const first = el(el(page, "disposition0"), "dispositionBar")
        const second = el(el(page, "disposition1"), "dispositionBar")
        compare(first.width, first.parent.width)
        compare(second.width, first.parent.width / 4)
    }

    // Content taller than the page: it scrolls and the column leaves the
    // scroll bar its 14 px.
    function test_overflowNarrowsTheColumn() {
        const page = makePage({ height: 800 })
        const flick = el(page, "flick")
        const dispositions = []
        for (let i = 0; i < 20; ++i)
            dispositions.push({ key: "d" + i, label: "D" + i, count: 20 - i })
        fake.set(analytics, "dispositions", dispositions)
        tryVerify(function () { return flick.overflow })
        compare(el(page, "column").width, flick.width - 14)
        fake.set(analytics, "dispositions", [])
        tryVerify(function () { return !flick.overflow })
        compare(el(page, "column").width, flick.width)
    }
}
