import QtQuick
import QtTest
import "../../../qml/records/HistoryLogic.js" as Logic

// The history page's pure rules. Runs with TZ=Asia/Kolkata (UTC+05:30).
TestCase {
    name: "HistoryLogic"

    function test_fmtDur_data() {
        return [
            { tag: "zero", sec: 0, out: "-" },
            { tag: "negative", sec: -5, out: "-" },
            { tag: "missing", sec: undefined, out: "-" },
            { tag: "null", sec: null, out: "-" },
            { tag: "text", sec: "75", out: "-" },
            { tag: "NaN", sec: NaN, out: "-" },
            { tag: "infinite", sec: Infinity, out: "-" },
            { tag: "0.4 rounds to nothing", sec: 0.4, out: "-" },
            { tag: "0.5 rounds up", sec: 0.5, out: "00:01" },
            { tag: "5", sec: 5, out: "00:05" },
            { tag: "59", sec: 59, out: "00:59" },
            { tag: "59.5 rounds into a minute", sec: 59.5, out: "01:00" },
            { tag: "60", sec: 60, out: "01:00" },
            { tag: "65", sec: 65, out: "01:05" },
            { tag: "3599", sec: 3599, out: "59:59" },
            { tag: "3600", sec: 3600, out: "1:00:00" },
            { tag: "3725", sec: 3725, out: "1:02:05" },
            { tag: "100 hours", sec: 360000, out: "100:00:00" },
        ]
    }
    function test_fmtDur(d) {
        compare(Logic.fmtDur(d.sec), d.out)
    }

    function test_fmtDurLong_data() {
        return [
            { tag: "zero", sec: 0, out: "\u2014" },
            { tag: "0.4", sec: 0.4, out: "\u2014" },
            { tag: "missing", sec: undefined, out: "\u2014" },
            { tag: "negative", sec: -3, out: "\u2014" },
            { tag: "45", sec: 45, out: "45s" },
            { tag: "59.6", sec: 59.6, out: "1m 0s" },
            { tag: "60", sec: 60, out: "1m 0s" },
            { tag: "90", sec: 90, out: "1m 30s" },
            { tag: "3725: no hours", sec: 3725, out: "62m 5s" },
            { tag: "7200", sec: 7200, out: "120m 0s" },
        ]
    }
    function test_fmtDurLong(d) {
        compare(Logic.fmtDurLong(d.sec), d.out)
    }

    // date, time (list row) and clock (details) of one text, in local time.
    function test_dates_data() {
        return [
            { tag: "backend: microseconds, local offset", iso: "2026-12-13T10:15:30.123456+05:30",
              date: "Dec 13, 2026", time: "Dec 13, 10:15 AM", clock: "10:15 AM" },
            { tag: "backend: microseconds, UTC offset", iso: "2026-12-13T10:15:30.123456+00:00",
              date: "Dec 13, 2026", time: "Dec 13, 03:45 PM", clock: "03:45 PM" },
            { tag: "local log: UTC with milliseconds", iso: "2025-03-07T09:35:00.000Z",
              date: "Mar 7, 2025", time: "Mar 7, 03:05 PM", clock: "03:05 PM" },
            { tag: "UTC crossing into a new year", iso: "2026-12-31T20:00:00Z",
              date: "Jan 1, 2027", time: "Jan 1, 01:30 AM", clock: "01:30 AM" },
            { tag: "negative offset", iso: "2026-12-13T10:15:30-08:00",
              date: "Dec 13, 2026", time: "Dec 13, 11:45 PM", clock: "11:45 PM" },
            { tag: "compact offset", iso: "2026-12-13T10:15:30+0000",
              date: "Dec 13, 2026", time: "Dec 13, 03:45 PM", clock: "03:45 PM" },
            { tag: "hours-only offset, space separator", iso: "2026-12-13 10:15:30+00",
              date: "Dec 13, 2026", time: "Dec 13, 03:45 PM", clock: "03:45 PM" },
            { tag: "no offset is local time", iso: "2026-03-07T15:05:00",
              date: "Mar 7, 2026", time: "Mar 7, 03:05 PM", clock: "03:05 PM" },
            { tag: "no seconds", iso: "2026-03-07T15:05Z",
              date: "Mar 7, 2026", time: "Mar 7, 08:35 PM", clock: "08:35 PM" },
            { tag: "noon", iso: "2026-06-01T12:00:00+05:30",
              date: "Jun 1, 2026", time: "Jun 1, 12:00 PM", clock: "12:00 PM" },
            { tag: "midnight", iso: "2026-06-01T00:00:00+05:30",
              date: "Jun 1, 2026", time: "Jun 1, 12:00 AM", clock: "12:00 AM" },
            { tag: "leap day", iso: "2028-02-29T06:30:00.5+05:30",
              date: "Feb 29, 2028", time: "Feb 29, 06:30 AM", clock: "06:30 AM" },
            { tag: "empty", iso: "", date: "", time: "", clock: "" },
            { tag: "missing", iso: undefined, date: "", time: "", clock: "" },
            { tag: "words", iso: "yesterday", date: "yesterday", time: "yesterday", clock: "yesterday" },
            { tag: "month 13", iso: "2026-13-01T10:00:00Z",
              date: "2026-13-01T10:00:00Z", time: "2026-13-01T10:00:00Z", clock: "2026-13-01T10:00:00Z" },
            { tag: "month 00", iso: "2026-00-10T10:00:00Z",
              date: "2026-00-10T10:00:00Z", time: "2026-00-10T10:00:00Z", clock: "2026-00-10T10:00:00Z" },
            { tag: "30 February", iso: "2026-02-30T10:00:00Z",
              date: "2026-02-30T10:00:00Z", time: "2026-02-30T10:00:00Z", clock: "2026-02-30T10:00:00Z" },
            { tag: "hour 25", iso: "2026-02-03T25:00:00Z",
              date: "2026-02-03T25:00:00Z", time: "2026-02-03T25:00:00Z", clock: "2026-02-03T25:00:00Z" },
            { tag: "trailing text", iso: "2026-02-03T10:00:00Z and more",
              date: "2026-02-03T10:00:00Z and more", time: "2026-02-03T10:00:00Z and more",
              clock: "2026-02-03T10:00:00Z and more" },
        ]
    }
    function test_dates(d) {
        compare(Logic.fmtDate(d.iso), d.date, "date")
        compare(Logic.fmtTime(d.iso), d.time, "time")
        compare(Logic.fmtClock(d.iso), d.clock, "clock")
    }

    function test_status_data() {
        return [
            { tag: "completed", st: "completed", tone: "ok", label: "Completed", complete: true },
            { tag: "Completed", st: "Completed", tone: "ok", label: "Completed", complete: true },
            { tag: "DONE", st: "DONE", tone: "ok", label: "DONE", complete: true },
            { tag: "in-progress", st: "in-progress", tone: "wait", label: "In progress", complete: false },
            { tag: "queued", st: "queued", tone: "wait", label: "Queued", complete: false },
            { tag: "busy", st: "busy", tone: "busy", label: "Busy", complete: false },
            { tag: "no-answer", st: "no-answer", tone: "fail", label: "No answer", complete: false },
            { tag: "no_answer is unknown", st: "no_answer", tone: "", label: "No_answer", complete: false },
            { tag: "canceled", st: "canceled", tone: "fail", label: "Canceled", complete: false },
            { tag: "every hyphen", st: "call-not-answered", tone: "", label: "Call not answered", complete: false },
            { tag: "capitals keep", st: "NO-ANSWER", tone: "fail", label: "NO ANSWER", complete: false },
            { tag: "empty", st: "", tone: "", label: "", complete: false },
            { tag: "missing", st: undefined, tone: "", label: "", complete: false },
        ]
    }
    function test_status(d) {
        compare(Logic.statusTone(d.st), d.tone, "tone")
        compare(Logic.statusLabel(d.st), d.label, "label")
        compare(Logic.isComplete(d.st), d.complete, "complete")
    }

    // The Incomplete filter: a call that was answered is never incomplete,
    // whichever side ended it and whatever end status the log wrote.
    function test_incomplete_rows() {
        const rows = [
            { id: "a", status: "completed", duration: 40 },
            { id: "b", status: "customer-disconnected", duration: 16 },
            { id: "c", status: "hangup", duration: 0, answered: true },
            { id: "d", status: "disconnected", billDuration: 19 },
            { id: "e", status: "customer-disconnected", duration: 0, answered: false },
            { id: "f", status: "no-answer", duration: 0 },
            { id: "g", status: "missed" },
            { id: "h" },
        ]
        compare(Logic.shownCalls(rows, "incomplete").map(r => r.id), ["e", "f", "g", "h"])
        compare(Logic.shownCalls(rows, "all").length, rows.length)
    }

    // Card heights by pair count: 30 px rows 2 px apart under 76 px of
    // chrome, 112 px with the toggle (more than three pairs).
    function test_contactHeights_data() {
        return [
            { tag: "0", n: 0, more: false, collapsed: 76, full: 76 },
            { tag: "1", n: 1, more: false, collapsed: 106, full: 106 },
            { tag: "2", n: 2, more: false, collapsed: 138, full: 138 },
            { tag: "3", n: 3, more: false, collapsed: 170, full: 170 },
            { tag: "4", n: 4, more: true, collapsed: 206, full: 238 },
            { tag: "12", n: 12, more: true, collapsed: 206, full: 494 },
        ]
    }
    function test_contactHeights(d) {
        const h = Logic.contactHeights(d.n)
        compare(h.hasMore, d.more)
        compare(h.collapsedH, d.collapsed)
        compare(h.fullH, d.full)
    }

    function test_wantsMore_data() {
        // A 400 px view over 1000 px of content; the end is near from y 360.
        return [
            { tag: "near the end", more: true, lm: false, lc: false, y: 360, h: 400, ch: 1000, want: true },
            { tag: "at the end", more: true, lm: false, lc: false, y: 600, h: 400, ch: 1000, want: true },
            { tag: "just short", more: true, lm: false, lc: false, y: 359, h: 400, ch: 1000, want: false },
            { tag: "nothing more", more: false, lm: false, lc: false, y: 600, h: 400, ch: 1000, want: false },
            { tag: "page loading", more: true, lm: true, lc: false, y: 600, h: 400, ch: 1000, want: false },
            { tag: "first page loading", more: true, lm: false, lc: true, y: 600, h: 400, ch: 1000, want: false },
            { tag: "no overflow", more: true, lm: false, lc: false, y: 0, h: 400, ch: 300, want: false },
            { tag: "exactly fits", more: true, lm: false, lc: false, y: 0, h: 400, ch: 400, want: false },
        ]
    }
    function test_wantsMore(d) {
        compare(Logic.wantsMore(d.more, d.lm, d.lc, d.y, d.h, d.ch), d.want)
    }

    // A row made soon after it joined waits what is left of its wait; one
    // made after its fade would have ended shows at once.
    function test_entranceWait_data() {
        return [
            { tag: "made at once", wait: 336, age: 0, out: 336 },
            { tag: "made a little later", wait: 336, age: 100, out: 236 },
            { tag: "its wait over", wait: 56, age: 100, out: 0 },
            { tag: "fade nearly over", wait: 56, age: 276, out: 0 },
            { tag: "scrolled to later", wait: 56, age: 277, out: -1 },
            { tag: "paged row scrolled to later", wait: 0, age: 5000, out: -1 },
        ]
    }
    function test_entranceWait(d) {
        compare(Logic.entranceWait(d.wait, d.age, 220), d.out)
    }

    Component {
        id: modelComponent
        ListModel {}
    }
    function keys(model) {
        const out = []
        for (let i = 0; i < model.count; ++i)
            out.push(model.get(i).key)
        return out
    }
    function rows(ids) {
        return ids.map(function (id) { return { id: id } })
    }

    // The list's rows follow each new list value by call id: rows that stay
    // stay put (not fresh again), a first fill cascades, later rows wait
    // nothing.
    function test_syncRows() {
        const m = createTemporaryObject(modelComponent, this)
        Logic.syncRows(m, rows(["a", "b", "c"]), 28, 1000)
        compare(keys(m), ["a", "b", "c"])
        compare([m.get(0).wait, m.get(1).wait, m.get(2).wait], [0, 28, 56])
        compare(m.get(2).born, 1000)
        for (let i = 0; i < 3; ++i)
            m.setProperty(i, "fresh", false)

        // A next page appends; a name found changes nothing the model keeps.
        Logic.syncRows(m, rows(["a", "b", "c", "d", "e"]), 28, 2000)
        compare(keys(m), ["a", "b", "c", "d", "e"])
        compare([m.get(0).fresh, m.get(2).fresh, m.get(3).fresh, m.get(4).fresh], [false, false, true, true])
        compare([m.get(3).wait, m.get(4).wait], [0, 0])
        compare([m.get(0).born, m.get(3).born], [1000, 2000])

        // A new call on top, one gone from the middle, the last one gone.
        Logic.syncRows(m, rows(["n", "a", "c", "d"]), 28, 3000)
        compare(keys(m), ["n", "a", "c", "d"])
        compare([m.get(0).fresh, m.get(1).fresh, m.get(2).fresh], [true, false, false])

        Logic.syncRows(m, [], 28, 4000)
        compare(m.count, 0)

        // The cascade stops growing at the thirteenth row.
        const many = []
        for (let k = 0; k < 20; ++k)
            many.push("r" + k)
        Logic.syncRows(m, rows(many), 28, 5000)
        compare([m.get(11).wait, m.get(12).wait, m.get(19).wait], [308, 336, 336])
    }
}
