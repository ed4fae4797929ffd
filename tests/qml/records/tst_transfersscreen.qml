import QtQuick
import QtTest
import QuorbaDialer

// The transfers page against the analytics fake: the share, the clamped
// not-transferred count, the empty note, the grid's columns.
TestCase {
    id: tc
    name: "TransfersScreen"
    width: 1000
    height: 1000
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        TransfersScreen {}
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

    function test_figures_data() {
        return [
            { tag: "5 of 40", transferred: 5, total: 40, share: "13% of 40 total calls", not: "35", rate: "13%" },
            { tag: "1 of 3", transferred: 1, total: 3, share: "33% of 3 total calls", not: "2", rate: "33%" },
            { tag: "2 of 3", transferred: 2, total: 3, share: "67% of 3 total calls", not: "1", rate: "67%" },
            { tag: "none of none", transferred: 0, total: 0, share: "0% of 0 total calls", not: "0", rate: "0%" },
            { tag: "more transferred than calls: clamped", transferred: 4, total: 3, share: "133% of 3 total calls",
              not: "0", rate: "133%" },
        ]
    }
    function test_figures(data) {
        const page = makePage()
        fake.update(analytics, { transferredCalls: data.transferred, totalCalls: data.total })
        compare(el(page, "heroFigure").text, String(data.transferred))
        compare(el(page, "shareLine").text, data.share)
        compare(el(page, "tileTransferred").value, String(data.transferred))
        compare(el(page, "tileNotTransferred").value, data.not)
        compare(el(page, "tileRate").value, data.rate)
        for (const t of ["tileTransferred", "tileNotTransferred", "tileRate"])
            verify(!el(el(page, t), "subLine").visible, t)
        compare(el(page, "emptyState").visible, data.transferred === 0)
    }

    function test_emptyNoteHeldBackWhileLoading() {
        fake.set(analytics, "loading", true)
        const page = makePage()
        verify(!el(page, "emptyState").visible)
        fake.set(analytics, "loading", false)
        verify(el(page, "emptyState").visible)
        fake.set(analytics, "transferredCalls", 1)
        verify(!el(page, "emptyState").visible)
    }

    function test_periodAndRefresh() {
        const page = makePage()
        compare(fake.count(analytics, "refresh"), 1)
        compare(el(page, "periodCaption").text, "Last 7 days")
        fake.set(analytics, "range", "month")
        compare(el(page, "periodCaption").text, "Last 12 weeks")
        fake.set(analytics, "range", "year")
        compare(el(page, "periodCaption").text, "Last 7 days")
        mouseClick(el(page, "trRefresh"))
        compare(fake.count(analytics, "refresh"), 2)
        compare(fake.count(analytics, "write:range"), 0)
    }

    function test_tileColumns_data() {
        return [
            { tag: "619 px: stacked", grid: 619, columns: 1 },
            { tag: "620 px: three", grid: 620, columns: 3 },
        ]
    }
    function test_tileColumns(data) {
        const page = makePage({ width: data.grid + 2 * Theme.pagePadH })
        verify(!el(page, "flick").overflow)
        const tiles = el(page, "tiles")
        tryCompare(tiles, "width", data.grid)
        compare(tiles.columns, data.columns)
        const first = el(page, "tileTransferred"), last = el(page, "tileRate")
        const cell = (data.grid - 12 * (data.columns - 1)) / data.columns
        tryVerify(function () { return Math.abs(first.width - cell) <= 1 }, 5000, "cell width " + first.width)
        verify(Math.abs(last.width - first.width) <= 1)
        compare(last.y > first.y, data.columns === 1)
    }
}
