.pragma library

// Pure helpers of the dialer page and its pickers. Nothing here touches the
// back-end objects, so the page's rules can be tested on their own.

// Avatar text: the first letters of the first and last word of a name, or the
// last two characters of the number, or "?".
function initials(name, number) {
    var n = (name === undefined || name === null) ? "" : String(name).trim()
    if (n.length > 0) {
        var words = n.split(/\s+/)
        var text = words[0].charAt(0)
        if (words.length >= 2)
            text += words[words.length - 1].charAt(0)
        return text.toUpperCase()
    }
    var num = (number === undefined || number === null) ? "" : String(number)
    if (num.length >= 2)
        return num.slice(-2)
    return "?"
}

// A normalised number is dialable only when it holds more than a leading "+":
// the normaliser keeps nothing but digits and one leading "+".
function isDialable(normalised) {
    if (!normalised)
        return false
    return String(normalised).replace(/\+/g, "").length > 0
}

// Whether a call was answered. The status alone does not tell: the call log
// writes how an answered call ended ("customer-disconnected" and the like),
// so a recorded talk time or the log's own answered mark counts as well.
function wasAnswered(row) {
    if (!row)
        return false
    var status = row.status
    if (status === "completed" || status === "in-progress")
        return true
    return row.answered === true || row.duration > 0 || row.billDuration > 0
}

// A history row counts as missed when it is not outbound and was never
// answered, whichever side ended it.
function isMissed(row) {
    if (!row)
        return false
    if (row.outbound === true)
        return false
    return !wasAnswered(row)
}

function missedCalls(rows) {
    var out = []
    if (!rows)
        return out
    for (var i = 0; i < rows.length; ++i) {
        if (isMissed(rows[i]))
            out.push(rows[i])
    }
    return out
}

function sameDay(a, b) {
    return a.getFullYear() === b.getFullYear()
        && a.getMonth() === b.getMonth()
        && a.getDate() === b.getDate()
}

// Short time text of a call row, relative to `now` (local time):
// today "h:mm AP", the day before "Yesterday", under a week the weekday,
// else day and month. `yesterday` is the translated word for the day before.
function fmtWhen(iso, now, yesterday) {
    if (iso === undefined || iso === null || iso === "")
        return ""
    var t = new Date(iso)
    if (isNaN(t.getTime()))
        return ""
    if (sameDay(t, now))
        return Qt.formatTime(t, "h:mm AP")
    var y = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
    if (sameDay(t, y))
        return yesterday
    var days = (now.getTime() - t.getTime()) / 86400000
    if (days < 7)
        return Qt.formatDate(t, "ddd")
    return Qt.formatDate(t, "d MMM")
}

// Elapsed call time as mm:ss, minutes growing past 59.
function durationText(sec) {
    if (!(sec > 0))
        return "00:00"
    var m = Math.floor(sec / 60)
    var s = Math.floor(sec % 60)
    return (m < 10 ? "0" + m : String(m)) + ":" + (s < 10 ? "0" + s : String(s))
}

// Rows of the agent picker: "All Agents" first, then every agent whose name
// holds the query, ignoring letter case (the query is not trimmed).
function agentRows(agents, query) {
    var rows = [{ id: "", name: "All Agents", purpose: "" }]
    var q = (query || "").toLowerCase()
    if (!agents)
        return rows
    for (var i = 0; i < agents.length; ++i) {
        var a = agents[i]
        var name = (a && a.name) ? String(a.name) : ""
        if (q.length === 0 || name.toLowerCase().indexOf(q) !== -1)
            rows.push(a)
    }
    return rows
}

// The name of the agent with `id` in the agent list, or "" when the id is
// empty or not listed (the list not loaded yet, the agent gone).
function agentNameOf(agents, id) {
    if (!id || !agents)
        return ""
    for (var i = 0; i < agents.length; ++i) {
        var a = agents[i]
        if (a && a.id === id && a.name)
            return String(a.name)
    }
    return ""
}

// The agent name a call is placed with: the listed name of the chosen agent;
// the page's own name when none is chosen ("All Agents") or the agent is not
// listed, except that a chosen agent is never named "All Agents".
function dialAgentName(agents, id, name) {
    if (!id)
        return name
    var listed = agentNameOf(agents, id)
    if (listed !== "")
        return listed
    return name === "All Agents" ? "" : name
}
