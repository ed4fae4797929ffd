import QtQuick
import QtTest
import QuorbaDialer

// The call summary page against the analytics fake: pct, the hero's split
// bar and legend, the tiles, the empty state held back while loading, the
// grid's columns.
TestCase {
    id: tc
    name: "SummaryScreen"
    width: 1000
    height: 1200
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        SummaryScreen {}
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

    function test_pct_data() {
        return [
            { tag: "1 of 8 rounds half up", part: 1, whole: 8, pct: 13 },
            { tag: "7 of 8", part: 7, whole: 8, pct: 88 },
            { tag: "1 of 3", part: 1, whole: 3, pct: 33 },
            { tag: "2 of 3", part: 2, whole: 3, pct: 67 },
            { tag: "29 of 200 is exactly 14.5", part: 29, whole: 200, pct: 15 },
            { tag: "all", part: 5, whole: 5, pct: 100 },
            { tag: "no whole", part: 0, whole: 0, pct: 0 },
            { tag: "a part of nothing", part: 3, whole: 0, pct: 0 },
        ]
    }
    function test_pct(data) {
        const page = makePage()
        compare(page.pct(data.part, data.whole), data.pct)
    }

    // One outbound call of eight: legend 13 and 88 (each rounded by itself),
    // the split bar's segments side by side filling the track.
    function test_splitAndLegend() {
        const page = makePage()
        fake.update(analytics, { totalCalls: 8, outboundCalls: 1, inboundCalls: 7, connectedCalls: 6, missedCalls: 2,
                                 transferredCalls: 1, totalDurationSec: 3900, avgDurationSec: 650 })
        waitForRendering(page)
        compare(el(page, "heroTotal").text, "8")
        compare(el(page, "talkTime").text, "1h 5m of talk time")
        compare(el(page, "legendOutbound").text, "Outbound 13%")
        compare(el(page, "legendInbound").text, "Inbound 88%")
        const track = el(page, "splitBar"), out = el(page, "outboundSegment"), inb = el(page, "inboundSegment")
        verify(track.visible && el(page, "legend").visible)
        fuzzyCompare(out.width, track.width / 8, 0.001)
        fuzzyCompare(inb.x, out.width, 0.001)
        fuzzyCompare(inb.x + inb.width, track.width, 0.001)

        const tiles = [["tileOutbound", "1", "13% of all calls"], ["tileInbound", "7", "88% of all calls"],
                       ["tileTransferred", "1", "13% of all calls"], ["tileConnected", "6", "75% connect rate"],
                       ["tileNotConnected", "2", "25% of all calls"], ["tileAverage", "10m", "across connected calls"]]
        for (const t of tiles) {
            compare(el(page, t[0]).value, t[1], t[0])
            compare(el(page, t[0]).sub, t[2], t[0])
        }
        verify(!el(page, "emptyState").visible)
    }

    // No calls: zeros with 0% sub-lines, no split bar; the empty state only
    // once no refresh runs.
    function test_emptyStateHeldBackWhileLoading() {
        fake.set(analytics, "loading", true)
        const page = makePage()
        compare(el(page, "heroTotal").text, "0")
        compare(el(page, "talkTime").text, "0m of talk time")
        verify(!el(page, "splitBar").visible)
        verify(!el(page, "legend").visible)
        compare(el(page, "tileOutbound").sub, "0% of all calls")
        compare(el(page, "tileConnected").sub, "0% connect rate")
        compare(el(page, "tileAverage").value, "0m")
        verify(!el(page, "emptyState").visible, "held back while loading")

        fake.set(analytics, "loading", false)
        verify(el(page, "emptyState").visible)

        fake.update(analytics, { totalCalls: 1, outboundCalls: 1, totalDurationSec: 59 })
        verify(!el(page, "emptyState").visible)
        compare(el(page, "talkTime").text, "0m of talk time")
    }

    function test_periodAndRefresh() {
        const page = makePage()
        compare(fake.count(analytics, "refresh"), 1)
        compare(el(page, "periodCaption").text, "Last 7 days")
        fake.set(analytics, "range", "month")
        compare(el(page, "periodCaption").text, "Last 12 weeks")
        fake.set(analytics, "range", "")
        compare(el(page, "periodCaption").text, "Last 7 days")
        mouseClick(el(page, "sumRefresh"))
        compare(fake.count(analytics, "refresh"), 2)
        compare(fake.count(analytics, "write:range"), 0)
    }

    function test_tileColumns_data() {
        return [
            { tag: "619 px: two", grid: 619, columns: 2 },
            { tag: "620 px: three", grid: 620, columns: 3 },
        ]
    }
    function test_tileColumns(data) {
        const page = makePage({ width: data.grid + 2 * Theme.pagePadH })
        verify(!el(page, "flick").overflow)
        const tiles = el(page, "tiles")
        tryCompare(tiles, "width", data.grid)
        compare(tiles.columns, data.columns)
        const first = el(page, "tileOutbound"), third = el(page, "tileTransferred")
        const cell = (data.grid - 12 * (data.columns - 1)) / data.columns
        tryVerify(function () { return Math.abs(first.width - cell) <= 1 }, 5000, "cell width " + first.width)
        verify(Math.abs(third.width - first.width) <= 1)
        compare(third.y > first.y, data.columns === 2)
    }
}
