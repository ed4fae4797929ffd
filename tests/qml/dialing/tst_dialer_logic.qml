import QtQuick
import QtTest
import "../../../qml/dialing/DialerLogic.js" as Logic

// The dialer page's pure rules. Runs with TZ=Asia/Kolkata and an English locale.
TestCase {
    name: "DialerLogic"

    function test_fmtWhen_data() {
        // "Now" is Monday 14 December 2026, 10:00 local time.
        return [
            { tag: "empty", iso: "", out: "" },
            { tag: "absent", iso: undefined, out: "" },
            { tag: "unparsable", iso: "not a date", out: "" },
            { tag: "earlier today", iso: "2026-12-14T08:05:00.000+05:30", out: "8:05 AM" },
            { tag: "later today", iso: "2026-12-14T21:40:00.000+05:30", out: "9:40 PM" },
            { tag: "UTC text of a local time today", iso: "2026-12-13T20:00:00.000Z", out: "1:30 AM" },
            { tag: "yesterday, under 24 hours ago", iso: "2026-12-13T23:30:00.000+05:30", out: "Yesterday" },
            { tag: "yesterday morning", iso: "2026-12-13T00:10:00.000+05:30", out: "Yesterday" },
            { tag: "three days back", iso: "2026-12-11T12:00:00.000+05:30", out: "Fri" },
            { tag: "a week back, later clock time", iso: "2026-12-07T15:00:00.000+05:30", out: "Mon" },
            { tag: "a week back, earlier clock time", iso: "2026-12-07T09:00:00.000+05:30", out: "7 Dec" },
            { tag: "months back", iso: "2026-03-05T09:00:00.000+05:30", out: "5 Mar" },
            { tag: "tomorrow", iso: "2026-12-15T09:00:00.000+05:30", out: "Tue" },
        ]
    }
    function test_fmtWhen(d) {
        const now = new Date("2026-12-14T10:00:00.000+05:30")
        compare(Logic.fmtWhen(d.iso, now, "Yesterday"), d.out)
    }

    function test_missed_data() {
        return [
            { tag: "inbound missed", row: { outbound: false, status: "missed" }, missed: true },
            { tag: "inbound no-answer", row: { outbound: false, status: "no-answer" }, missed: true },
            { tag: "inbound empty status", row: { outbound: false, status: "" }, missed: true },
            { tag: "no status at all", row: { outbound: false }, missed: true },
            { tag: "inbound completed", row: { outbound: false, status: "completed" }, missed: false },
            { tag: "inbound in-progress", row: { outbound: false, status: "in-progress" }, missed: false },
            { tag: "letter case counts", row: { outbound: false, status: "Completed" }, missed: true },
            { tag: "outbound no-answer", row: { outbound: true, status: "no-answer" }, missed: false },
            // The call log writes how an answered call ended: talked calls
            // are never missed, whichever side ended them.
            { tag: "answered, customer hung up", row: { outbound: false, status: "customer-disconnected", duration: 16 },
              missed: false },
            { tag: "answered, marked by the log", row: { outbound: false, status: "hangup", duration: 0, answered: true },
              missed: false },
            { tag: "billed talk time", row: { outbound: false, status: "disconnected", billDuration: 19 }, missed: false },
            { tag: "never answered, customer hung up",
              row: { outbound: false, status: "customer-disconnected", duration: 0, answered: false }, missed: true },
            { tag: "busy, no talk time", row: { outbound: false, status: "busy", duration: 0 }, missed: true },
        ]
    }
    function test_missed(d) {
        compare(Logic.isMissed(d.row), d.missed)
    }

    function test_duration_data() {
        return [ { tag: "0", s: 0, t: "00:00" }, { tag: "59", s: 59, t: "00:59" }, { tag: "60", s: 60, t: "01:00" },
                 { tag: "65", s: 65, t: "01:05" }, { tag: "3725", s: 3725, t: "62:05" } ]
    }
    function test_duration(d) {
        compare(Logic.durationText(d.s), d.t)
    }

    function test_initials_data() {
        return [
            { tag: "three words", name: "sales desk east", num: "", out: "SE" },
            { tag: "one word with spaces", name: "  support  ", num: "", out: "S" },
            { tag: "blank name, number", name: "  ", num: "+9101", out: "01" },
            { tag: "one-digit number", name: "", num: "5", out: "?" },
            { tag: "nothing", name: undefined, num: undefined, out: "?" },
        ]
    }
    function test_initials(d) {
        compare(Logic.initials(d.name, d.num), d.out)
    }

    function test_dialable_data() {
        return [
            { tag: "empty", n: "", ok: false },
            { tag: "lone plus", n: "+", ok: false },
            { tag: "digits", n: "+919876543210", ok: true },
            { tag: "other script digits", n: "+९१९८", ok: true },
        ]
    }
    function test_dialable(d) {
        compare(Logic.isDialable(d.n), d.ok)
    }
}
