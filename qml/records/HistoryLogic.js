.pragma library

// Pure helpers of the history page: durations, dates, statuses, the filter,
// the paging rule, the contact card's heights and the list's row sync.
// Nothing here touches the back-end objects.

var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

// Seconds rounded to whole ones, halves up; NaN for anything that is not a
// finite number.
function roundSeconds(sec) {
    if (typeof sec !== "number" || !isFinite(sec))
        return NaN
    return Math.floor(sec + 0.5)
}

function two(n) {
    return (n < 10 ? "0" : "") + n
}

// mm:ss, or h:mm:ss from an hour on; "-" for nothing.
function fmtDur(sec) {
    var s = roundSeconds(sec)
    if (!(s > 0))
        return "-"
    var h = Math.floor(s / 3600)
    var m = Math.floor((s % 3600) / 60)
    var ss = s % 60
    return h > 0 ? h + ":" + two(m) + ":" + two(ss) : two(m) + ":" + two(ss)
}

// "1m 30s" or "45s", minutes growing past 59; an em dash for nothing.
function fmtDurLong(sec) {
    var s = roundSeconds(sec)
    if (!(s > 0))
        return "\u2014"
    var m = Math.floor(s / 60)
    var ss = s % 60
    return m > 0 ? m + "m " + ss + "s" : ss + "s"
}

// An ISO 8601 date-time as the backend and the local call log write it:
// "2026-12-13T10:15:30.123456+05:30", "...Z", "...+0530", "...+05", a space
// instead of the "T", seconds and fraction optional. A text without an
// offset is local time. Returns a Date, or null when the text is not one.
var ISO_RE = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$/

function parseIso(text) {
    if (typeof text !== "string")
        return null
    var m = ISO_RE.exec(text.trim())
    if (!m)
        return null
    var y = +m[1], mo = +m[2], d = +m[3], h = +m[4], mi = +m[5]
    var s = m[6] !== undefined ? +m[6] : 0
    var ms = m[7] !== undefined ? Math.floor(+("0." + m[7]) * 1000) : 0
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return null
    // The day must exist in its month (no 31 April, 29 February only in leap years).
    var probe = new Date(Date.UTC(y, mo - 1, d))
    if (probe.getUTCDate() !== d)
        return null
    var t
    if (m[8] !== undefined || m[9] !== undefined) {
        var off = 0
        if (m[9] !== undefined) {
            var oh = +m[10], om = m[11] !== undefined ? +m[11] : 0
            if (oh > 23 || om > 59)
                return null
            off = (oh * 60 + om) * (m[9] === "-" ? -1 : 1)
        }
        var utc = new Date(0)
        utc.setUTCFullYear(y, mo - 1, d)
        utc.setUTCHours(h, mi, s, ms)
        t = new Date(utc.getTime() - off * 60000)
    } else {
        t = new Date(2000, 0, 1)
        t.setFullYear(y, mo - 1, d)
        t.setHours(h, mi, s, ms)
    }
    return isNaN(t.getTime()) ? null : t
}

function clock(t) {
    var h = t.getHours()
    var h12 = h % 12 === 0 ? 12 : h % 12
    return two(h12) + ":" + two(t.getMinutes()) + " " + (h < 12 ? "AM" : "PM")
}

// Formats a date-time text in local time: empty for nothing, the text itself
// when it is not a date-time.
function formatIso(iso, how) {
    if (iso === undefined || iso === null || iso === "")
        return ""
    var t = parseIso(iso)
    if (t === null)
        return String(iso)
    return how(t)
}

// "Mar 7, 2025"
function fmtDate(iso) {
    return formatIso(iso, function (t) { return MONTHS[t.getMonth()] + " " + t.getDate() + ", " + t.getFullYear() })
}

// "Mar 7, 03:05 PM"
function fmtTime(iso) {
    return formatIso(iso, function (t) { return MONTHS[t.getMonth()] + " " + t.getDate() + ", " + clock(t) })
}

// "03:05 PM"
function fmtClock(iso) {
    return formatIso(iso, clock)
}

function lowered(st) {
    return (st === undefined || st === null) ? "" : String(st).toLowerCase()
}

// The kind of a status for its colour: "ok", "wait", "busy", "fail" or "".
function statusTone(st) {
    switch (lowered(st)) {
    case "completed": case "done":
        return "ok"
    case "pending": case "in-progress": case "queued": case "ringing": case "connecting":
        return "wait"
    case "busy":
        return "busy"
    case "failed": case "fail": case "no-answer": case "cancelled": case "canceled": case "missed": case "rejected":
        return "fail"
    default:
        return ""
    }
}

// "no-answer" -> "No answer"; only the first letter changes case.
function statusLabel(st) {
    if (st === undefined || st === null || st === "")
        return ""
    var s = String(st)
    return s.charAt(0).toUpperCase() + s.slice(1).replace(/-/g, " ")
}

function isComplete(st) {
    var s = lowered(st)
    return s === "completed" || s === "done"
}

// Whether a row's call was answered although its status is not a complete
// one: the call log writes how an answered call ended
// ("customer-disconnected" and the like), so a recorded talk time or the
// log's own answered mark tells instead.
function wasAnswered(row) {
    if (!row)
        return false
    return row.answered === true || row.duration > 0 || row.billDuration > 0
}

// An answered call is never incomplete, whichever side ended it.
function isIncompleteRow(row) {
    return !isComplete(row ? row.status : undefined) && !wasAnswered(row)
}

function shownCalls(calls, filter) {
    var rows = calls || []
    if (filter !== "incomplete")
        return rows
    var out = []
    for (var i = 0; i < rows.length; ++i) {
        if (isIncompleteRow(rows[i]))
            out.push(rows[i])
    }
    return out
}

// The empty list's text: a held error first, then the filter's own text.
function emptyText(error, filter, noIncomplete, noCalls) {
    if (error)
        return error
    return filter === "incomplete" ? noIncomplete : noCalls
}

// The duration a row shows: the billed seconds when there are any.
function rowSeconds(row) {
    if (!row)
        return undefined
    return row.billDuration > 0 ? row.billDuration : row.duration
}

// Whether a scroll position asks for the next page: more to fetch, nothing
// loading, the content overflows, and the visible bottom is within 240 px
// of its end.
function wantsMore(hasMore, loadingMore, loadingCalls, scrollY, viewHeight, contentHeight) {
    return hasMore === true && !loadingMore && !loadingCalls
        && contentHeight > viewHeight
        && scrollY + viewHeight >= contentHeight - 240
}

// Heights of the contact card for `n` data pairs: pair rows of 30 px, 2 px
// apart, under a chrome of 76 px (112 px with the show-all toggle).
function contactHeights(n) {
    var hasMore = n > 3
    var chrome = hasMore ? 112 : 76
    function rows(k) { return Math.max(0, 32 * k - 2) }
    return { hasMore: hasMore, chromeH: chrome, fullH: chrome + rows(n), collapsedH: chrome + rows(Math.min(n, 3)) }
}

// The key that keeps a list row across list updates.
function rowKey(row) {
    return (row && row.id !== undefined && row.id !== null) ? String(row.id) : ""
}

// Brings `model` (a ListModel of { key, wait, born, fresh }) in line with
// `rows` keeping the elements whose keys stay, so the view keeps its place
// and only rows that are really new are marked fresh, born at `now` (ms).
// Rows added to an empty model are a new population and wait by their
// position (a cascade of `stagger` ms steps, at most 12); rows added to a
// populated one wait nothing.
function syncRows(model, rows, stagger, now) {
    var populating = model.count === 0
    for (var i = 0; i < rows.length; ++i) {
        var key = rowKey(rows[i])
        var j = -1
        for (var k = i; k < model.count; ++k) {
            if (model.get(k).key === key) {
                j = k
                break
            }
        }
        if (j === i)
            continue
        if (j > i) {
            model.remove(i, j - i)
            continue
        }
        model.insert(i, { key: key, wait: populating ? Math.min(i, 12) * stagger : 0, born: now, fresh: true })
    }
    if (model.count > rows.length)
        model.remove(rows.length, model.count - rows.length)
}

// How long a fresh row made `age` ms after it joined the list waits before
// it fades in, or -1 when it is made too late to take part (scrolled to
// later): it then shows at once.
function entranceWait(wait, age, fade) {
    if (age > wait + fade)
        return -1
    return Math.max(0, wait - age)
}
