import QtQuick
import QtTest
import QuorbaDialer

// The history page against the history fake: the filter and the empty-list
// text, the rows, call back, paging, and the opened call's details (Call
// Info lines, transcript, contact card heights and expansion). Runs with
// TZ=Asia/Kolkata.
TestCase {
    id: tc
    name: "HistoryScreen"
    width: 1100
    height: 800
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        HistoryScreen {}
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
    function makePage(h) {
        const page = createTemporaryObject(pageComponent, tc, { width: tc.width, height: h || tc.height })
        verify(page)
        waitForRendering(page)
        return page
    }
    function listOf(page) { return el(page, "callsList") }
    // The row delegate showing list index i (made on demand by the view).
    function rowAt(page, i) {
        const list = listOf(page)
        list.positionViewAtIndex(i, 0)
        let found = null
        tryVerify(function () {
            found = null
            const kids = list.contentItem.children
            for (let k = 0; k < kids.length; ++k)
                if (kids[k].objectName === "row" + i)
                    found = kids[k]
            return found !== null
        })
        return found
    }
    function calls(n, status) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ id: "c" + i, number: "+9198000000" + (i < 10 ? "0" : "") + i, outbound: i % 2 === 0,
                       status: status || "completed", duration: 30 + i, createdAt: "2026-12-13T10:15:30.123456+05:30" })
        return out
    }
    function ids(list) { return list.map(function (r) { return r.id }) }

    function test_refreshOnceWhenMade() {
        makePage()
        compare(fake.count(history, "refresh"), 1)
        compare(fake.count(history, "loadMore"), 0)
    }

    // Which rows show and which text stands in for an empty list.
    function test_filterAndEmptyText_data() {
        const mixed = [{ id: "a", status: "completed" }, { id: "b", status: "DONE" }, { id: "c", status: "" },
                       { id: "d", status: "no_answer" }, { id: "e", status: "busy" }, { id: "f" },
                       { id: "g", status: "Completed" }]
        const done = [{ id: "a", status: "completed" }, { id: "b", status: "done" }]
        return [
            { tag: "all, none", calls: [], filter: "all", shown: [], empty: "No calls yet" },
            { tag: "incomplete, none", calls: [], filter: "incomplete", shown: [], empty: "No incomplete calls" },
            { tag: "all, mixed", calls: mixed, filter: "all", shown: ["a", "b", "c", "d", "e", "f", "g"], empty: null },
            { tag: "incomplete, mixed", calls: mixed, filter: "incomplete", shown: ["c", "d", "e", "f"], empty: null },
            { tag: "incomplete, all done", calls: done, filter: "incomplete", shown: [], empty: "No incomplete calls" },
            { tag: "error wins over the filter's text", calls: done, filter: "incomplete", error: "Network down",
              shown: [], empty: "Network down" },
            { tag: "error over no calls", calls: [], filter: "all", error: "Network down", shown: [], empty: "Network down" },
            { tag: "rows hide the error", calls: done, filter: "all", error: "Network down", shown: ["a", "b"], empty: null },
            { tag: "another filter value shows all", calls: mixed, filter: "missed",
              shown: ["a", "b", "c", "d", "e", "f", "g"], empty: null },
            { tag: "nothing while loading", calls: [], filter: "all", loading: true, shown: [], empty: null },
        ]
    }
    function test_filterAndEmptyText(d) {
        fake.update(history, { calls: d.calls, callsError: d.error || "", loadingCalls: d.loading === true })
        const page = makePage()
        if (d.filter === "incomplete")
            mouseClick(el(page, "filter_incomplete"))
        else if (d.filter !== "all")
            page.filter = d.filter
        compare(page.filter, d.filter)
        compare(ids(page.shownCalls), d.shown)
        compare(listOf(page).count, d.shown.length)
        const empty = el(page, "emptyText")
        compare(empty.visible, d.empty !== null)
        if (d.empty !== null)
            compare(empty.text, d.empty)
        compare(el(page, "listLoading").running, d.loading === true)

        // Back to "All" shows everything again.
        mouseClick(el(page, "filter_all"))
        compare(page.shownCalls.length, d.calls.length)
    }

    // Switching the filter shows the other list from its top, whichever
    // way and however far the list it replaces was scrolled.
    function test_filterSwitchStartsAtTheTop() {
        const rows = []
        for (let i = 0; i < 40; ++i)
            rows.push({ id: "c" + i, number: "+91980000" + (100 + i), outbound: false,
                        status: i % 2 === 0 ? "completed" : "no-answer", duration: i % 2 === 0 ? 40 : 0,
                        createdAt: "2026-12-13T10:15:30.123456+05:30" })
        fake.set(history, "calls", rows)
        const page = makePage(600)
        const list = listOf(page)
        function firstShown() { return list.indexAt(list.width / 2, list.contentY + 2) }
        for (const key of ["incomplete", "all", "incomplete"]) {
            // Down the list, its keyboard stop with it.
            list.currentIndex = 15
            list.positionViewAtEnd()
            verify(firstShown() > 5, "scrolled down before switching to " + key)
            mouseClick(el(page, "filter_" + key))
            compare(page.filter, key)
            compare(list.contentY, list.originY, key)
            compare(firstShown(), 0, key)
            compare(list.currentIndex, 0, key)
        }
    }

    // Rows with these ids, newest first; the calls whose id is in
    // `missed` went unanswered.
    function rowsOf(idList, missed) {
        return idList.map(function (id, i) {
            const unanswered = (missed || []).indexOf(id) >= 0
            return { id: id, number: "+91980000" + (100 + i), outbound: false,
                     status: unanswered ? "no-answer" : "completed", duration: unanswered ? 0 : 40,
                     createdAt: "2026-12-13T10:15:30.123456+05:30" }
        })
    }
    // The row of the item with the focus (its click area or its call-back
    // button), by call id.
    function focusedRowId(page, what) {
        const f = page.Window.activeFocusItem
        verify(f && f.objectName === (what || "ma"), "the focus on a row's " + (what || "ma") + ", not on " + f)
        let r = f
        while (r && r.row === undefined)
            r = r.parent
        return r.row.id
    }

    // The first Tab into the list lands on its first row, also when newer
    // calls have joined above the rows it was first filled with; once the
    // agent has moved along the list, Tab comes back to that call.
    function test_tabIntoTheListLandsOnTheFirstRow() {
        const older = ["o1", "o2", "o3", "o4", "o5"]
        fake.set(history, "calls", rowsOf(older))
        const page = makePage()
        const list = listOf(page)
        fake.set(history, "calls", rowsOf(["t1", "t2", "t3"].concat(older)))
        waitForItemPolished(list)
        compare(list.count, 8)
        const filter = el(page, "filter_incomplete")
        filter.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        compare(focusedRowId(page), "t1")

        // While a row holds the focus, calls joining above leave it the
        // stop and the focus on it: Tab goes on to its own call-back
        // button; from there the row's keys take the focus back.
        fake.set(history, "calls", rowsOf(["n1", "t1", "t2", "t3"].concat(older)))
        waitForItemPolished(list)
        compare(focusedRowId(page), "t1")
        keyClick(Qt.Key_Tab)
        compare(focusedRowId(page, "callBtn"), "t1")
        fake.set(history, "calls", rowsOf(["n0", "n1", "t1", "t2", "t3"].concat(older)))
        waitForItemPolished(list)
        compare(focusedRowId(page), "t1")

        // Down twice: the agent's place is t3, and stays on that call when
        // more calls join above while the focus is elsewhere.
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(focusedRowId(page), "t3")
        filter.forceActiveFocus(Qt.TabFocusReason)
        fake.set(history, "calls", rowsOf(["n2", "n0", "n1", "t1", "t2", "t3"].concat(older)))
        waitForItemPolished(list)
        keyClick(Qt.Key_Tab)
        compare(focusedRowId(page), "t3")

        // Back up to the first row and away: calls joining above make the
        // new first row the stop again.
        for (let i = 0; i < 5; ++i)
            keyClick(Qt.Key_Up)
        compare(focusedRowId(page), "n2")
        filter.forceActiveFocus(Qt.TabFocusReason)
        fake.set(history, "calls", rowsOf(["n3", "n2", "n0", "n1", "t1", "t2", "t3"].concat(older)))
        waitForItemPolished(list)
        keyClick(Qt.Key_Tab)
        compare(focusedRowId(page), "n3")
    }

    // A filter switch that scrolls the list near its end asks for the next
    // page, which the service announces at once through the rows being
    // replaced: by key or by click, the switch completes without a
    // binding loop and the page is asked for once.
    function test_filterSwitchNearTheEndAsksForOnePage_data() {
        return [{ tag: "space", key: Qt.Key_Space }, { tag: "click" }]
    }
    function test_filterSwitchNearTheEndAsksForOnePage(d) {
        const ids = [], missed = []
        for (let i = 0; i < 15; ++i) {
            ids.push("c" + i)
            if (i < 11)
                missed.push("c" + i)
        }
        fake.set(history, "calls", rowsOf(ids, missed))
        const page = makePage()
        const list = listOf(page)
        list.positionViewAtEnd()
        compare(fake.count(history, "loadMore"), 1)
        // The page came back empty; there may be more.
        fake.set(history, "loadingMore", false)
        const filter = el(page, "filter_incomplete")
        if (d.key !== undefined) {
            filter.forceActiveFocus(Qt.TabFocusReason)
            keyClick(d.key)
        } else {
            mouseClick(filter)
        }
        compare(page.filter, "incomplete")
        compare(list.count, 11)
        compare(list.contentY, list.originY)
        verify(list.overflow)
        tryCompare(history, "loadingMore", true)
        compare(fake.count(history, "loadMore"), 2)
    }

    function test_rowTexts_data() {
        return [
            { tag: "billed seconds win", row: { id: "x", number: "+919812345678", prospectName: "Asha Verma",
                createdAt: "2026-12-13T10:15:30.123456+00:00", agentName: "Loan Qualifier", status: "no-answer",
                billDuration: 120, duration: 75, outbound: true },
              number: "+919812345678", name: "Asha Verma", time: "Dec 13, 03:45 PM", agent: "Loan Qualifier",
              status: "No answer", color: "red", dur: "02:00" },
            { tag: "no billed seconds", row: { id: "x", number: "+91", createdAt: "2026-12-13T10:15:30Z",
                status: "completed", billDuration: 0, duration: 75 },
              number: "+91", name: "", time: "Dec 13, 03:45 PM", status: "Completed", color: "#22c55e", dur: "01:15" },
            { tag: "local row", row: { id: "x", local: true, number: "+91", createdAt: "2026-12-13T10:15:30.000Z",
                status: "busy", duration: 3600 },
              number: "+91", name: "", time: "Dec 13, 03:45 PM", status: "Busy", color: "#f97316", dur: "1:00:00" },
            { tag: "nothing known", row: { id: "x", agentName: "Bot" },
              number: "Unknown", name: "", time: "  ·  Bot", status: "", color: "dim", dur: "-" },
            { tag: "unreadable time", row: { id: "x", number: "1", createdAt: "soon", status: "no_answer" },
              number: "1", name: "", time: "soon", status: "No_answer", color: "dim", dur: "-" },
        ]
    }
    function test_rowTexts(d) {
        fake.set(history, "calls", [d.row])
        const page = makePage()
        const r = rowAt(page, 0)
        compare(el(r, "numberText").text, d.number)
        compare(el(r, "nameText").visible, d.name !== "")
        compare(el(r, "nameText").text, d.name)
        compare(el(r, "timeText").text, d.time)
        compare(el(r, "agentText").visible, d.agent !== undefined)
        if (d.agent !== undefined)
            compare(el(r, "agentText").text, d.agent)
        compare(el(r, "statusText").text, d.status)
        const want = d.color === "red" ? Theme.red : d.color === "dim" ? Theme.textDim : d.color
        verify(Qt.colorEqual(el(r, "statusText").color, want), "status colour " + el(r, "statusText").color)
        compare(el(r, "durationText").text, d.dur)
    }

    // With a saved caller line the call starts at once with the number as
    // the row holds it; without one the dialer gets the number.
    function test_callBack_data() {
        return [
            { tag: "saved caller line", token: "t9", dial: [["+91 98123-45678", "t9", "", "All Agents"]], request: [] },
            { tag: "no saved caller line", token: "", dial: [], request: [["+91 98123-45678"]] },
        ]
    }
    function test_callBack(d) {
        store.setLastTokenId(d.token)
        fake.set(history, "calls", [{ id: "x", number: "+91 98123-45678", status: "completed" }])
        const page = makePage()
        const btn = el(rowAt(page, 0), "callBtn")
        verify(btn.enabled)
        mouseClick(btn)
        compare(fake.allArgs(call, "dial"), d.dial)
        compare(fake.allArgs(app, "requestDial"), d.request)
        compare(fake.count(history, "openCall"), 0, "the button's click does not open the call")
    }

    function test_callBackDisabled() {
        store.setLastTokenId("t1")
        fake.set(history, "calls", [{ id: "n", status: "completed" }, { id: "x", number: "+919812345678" }])
        const page = makePage()
        const noNumber = el(rowAt(page, 0), "callBtn")
        verify(!noNumber.enabled)
        compare(noNumber.opacity, 0.5)
        mouseClick(noNumber)
        compare(fake.count(call, "dial"), 0)
        // A click beside it still opens the call, and again on the open one.
        mouseClick(rowAt(page, 0), 60, 32)
        mouseClick(rowAt(page, 0), 60, 32)
        compare(fake.allArgs(history, "openCall"), [["n"], ["n"]])

        const other = el(rowAt(page, 1), "callBtn")
        verify(other.enabled)
        fake.set(call, "state", "connecting")
        verify(!other.enabled)
        mouseClick(other)
        compare(fake.count(call, "dial"), 0)
        compare(fake.count(app, "requestDial"), 0)
        page.callBack("")
        compare(fake.count(app, "requestDial"), 0)
    }

    function test_selectionFollowsOpenCall() {
        fake.set(history, "calls", calls(3))
        const page = makePage()
        verify(!rowAt(page, 1).sel)
        fake.set(history, "openCallId", "c1")
        verify(rowAt(page, 1).sel)
        verify(!rowAt(page, 0).sel)
        verify(Qt.colorEqual(rowAt(page, 1).color, Theme.brandSoft))
        // A new list value (a refresh) keeps it.
        fake.set(history, "calls", calls(4))
        verify(rowAt(page, 1).sel)
    }

    // Scrolling near the end asks for one next page; nothing while it loads,
    // when there is no more, or when the rows fit.
    function test_paging() {
        fake.set(history, "calls", calls(30))
        const page = makePage()
        const list = listOf(page)
        verify(list.overflow)
        list.contentY = 200
        compare(fake.count(history, "loadMore"), 0, "far from the end")
        list.contentY = list.contentHeight - list.height - 200
        compare(fake.count(history, "loadMore"), 1)

        fake.set(history, "loadingMore", true)
        list.contentY += 50
        list.contentY = list.contentHeight - list.height
        compare(fake.count(history, "loadMore"), 1, "nothing while the page loads")
        const footer = el(page, "pageFooter")
        verify(footer.visible)
        compare(footer.height, 24)

        // The page arrives: rows are added, the view stays where it was and
        // the rows in view are kept as they are (no fading in again).
        const y = list.contentY
        const kept = list.itemAt(20, y + 20)
        verify(kept)
        tryCompare(kept, "opacity", 1)
        fake.update(history, { loadingMore: false, calls: calls(45) })
        waitForItemPolished(list)
        compare(list.count, 45)
        compare(list.contentY, y)
        compare(list.itemAt(20, y + 20), kept)
        compare(kept.opacity, 1)
        verify(!footer.visible)

        fake.set(history, "hasMore", false)
        list.contentY = list.contentHeight - list.height
        compare(fake.count(history, "loadMore"), 1, "nothing after a short page")
    }

    function test_noPagingWithoutOverflow() {
        fake.set(history, "calls", calls(3))
        const page = makePage()
        const list = listOf(page)
        verify(!list.overflow)
        mouseWheel(list, list.width / 2, 40, 0, -360)
        list.contentY = 10
        list.contentY = 0
        compare(fake.count(history, "loadMore"), 0)
    }

    function test_refreshButton() {
        const page = makePage()
        const btn = el(page, "refreshBtn")
        mouseClick(btn)
        compare(fake.count(history, "refresh"), 2)
        fake.set(history, "loadingCalls", true)
        verify(!btn.enabled)
        mouseClick(btn)
        compare(fake.count(history, "refresh"), 2)
        fake.update(history, { loadingCalls: false, loadingMore: true })
        verify(btn.enabled)
    }

    // A freshly filled list cascades: the last row is still fading in while
    // its wait and fade last, and every row ends fully shown. (A machine too
    // slow to look within that time sees the row shown at once, which is what
    // a row made that late does.)
    function test_entrance() {
        const page = makePage()
        fake.set(history, "calls", calls(5))
        const first = rowAt(page, 0), last = rowAt(page, 4)
        const opacity = last.opacity
        if (Date.now() - last.born < last.wait + Theme.dur)
            verify(opacity < 1)
        tryVerify(function () { return first.opacity === 1 && last.opacity === 1 })
    }

    // ---- details ----

    function detailOf(page) { return el(page, "detail") }
    function line(page, name) { return el(page, name) }
    function openCall(row, extra) {
        const all = { openCallId: row.id || "x", currentCall: row }
        for (const k in extra || {})
            all[k] = extra[k]
        fake.update(history, all)
    }

    function test_emptyDetail() {
        const page = makePage()
        verify(el(page, "detailEmpty").visible)
        verify(!el(page, "infoCard").visible)
        verify(!el(page, "transcriptCard").visible)
        verify(!el(page, "contactCard").visible)
        openCall({ id: "a", status: "completed" })
        verify(!el(page, "detailEmpty").visible)
        verify(el(page, "infoCard").visible)
        verify(el(page, "transcriptCard").visible)
        verify(!el(page, "contactCard").visible, "no prospect name")
        fake.set(history, "openCallId", "")
        verify(el(page, "detailEmpty").visible)
    }

    // Which Call Info lines show, with which values: backend rows with every
    // fact, local rows (no billing facts, one of From/To).
    function test_infoLines_data() {
        const names = ["infoFrom", "infoTo", "infoDate", "infoTime", "infoDuration", "infoBillDuration",
                       "infoBilling", "infoHangUp", "infoAgent"]
        return [
            { tag: "backend row", names: names,
              row: { id: "a", status: "completed", phoneFrom: "918047110001", phoneTo: "+919812345678",
                     createdAt: "2026-12-13T10:15:30.123456+00:00", duration: 75, billDuration: 120,
                     billing: 1.5, hasBilling: true, hangUpSource: "customer", agentName: "Loan Qualifier" },
              values: ["918047110001", "+919812345678", "Dec 13, 2026", "03:45 PM", "1m 15s", "2m 0s",
                       "1.500 credits", "customer", "Loan Qualifier"], pill: "Completed" },
            { tag: "billing given as 0", names: names,
              row: { id: "a", phoneFrom: "1", phoneTo: "2", createdAt: "2026-12-13T10:15:30Z", duration: 0,
                     billDuration: 0, billing: 0, hasBilling: true, hangUpSource: "", agentName: "" },
              values: ["1", "2", "Dec 13, 2026", "03:45 PM", "", "", "0.000 credits", "", ""], pill: "" },
            { tag: "billing not given", names: names,
              row: { id: "a", status: "no-answer", phoneFrom: "1", phoneTo: "2", duration: 0.3, billDuration: 0,
                     billing: 0, hasBilling: false, hangUpSource: "agent" },
              values: ["1", "2", "", "", "\u2014", "", "", "agent", ""], pill: "No answer" },
            { tag: "local inbound", names: names,
              row: { id: "a", local: true, outbound: false, status: "missed", phoneFrom: "+919812345678",
                     phoneTo: "", duration: 0, createdAt: "2026-12-13T10:15:30.000Z", agentName: "" },
              values: ["+919812345678", "", "Dec 13, 2026", "03:45 PM", "", "", "", "", ""], pill: "Missed" },
            { tag: "local outbound", names: names,
              row: { id: "a", local: true, outbound: true, status: "completed", phoneFrom: "",
                     phoneTo: "+919812345678", duration: 62, createdAt: "2026-12-13T10:15:30.000Z",
                     agentName: "All Agents" },
              values: ["", "+919812345678", "Dec 13, 2026", "03:45 PM", "1m 2s", "", "", "", "All Agents"],
              pill: "Completed" },
        ]
    }
    function test_infoLines(d) {
        const page = makePage()
        openCall(d.row)
        for (let i = 0; i < d.names.length; ++i) {
            const l = el(page, d.names[i])
            compare(l.visible, d.values[i] !== "", d.names[i] + " shown")
            compare(l.v, d.values[i], d.names[i])
        }
        const pill = el(page, "statusPill")
        compare(pill.visible, d.pill !== "")
        if (d.pill !== "")
            compare(pill.children[0].text, d.pill)
    }

    // A local call whose wrap-up has not reached the server says so in its
    // row (a mark, and to a screen reader) and in its details: "yet" while
    // it is kept to go again, without "yet" once it was given up.
    function test_wrapUpNotSaved_data() {
        return [
            { tag: "saved", extra: {}, mark: false, said: "", line: "" },
            { tag: "kept to go again", extra: { unsent: true }, mark: true, said: ", not saved to the server yet",
              line: "Not saved to the server yet" },
            { tag: "given up", extra: { notSaved: true }, mark: true, said: ", not saved to the server",
              line: "Not saved to the server" },
        ]
    }
    function test_wrapUpNotSaved(d) {
        const row = Object.assign({ id: "a", local: true, number: "+919812345678", status: "completed",
                                    createdAt: "2026-12-13T10:15:30.000Z" }, d.extra)
        fake.set(history, "calls", [row])
        const page = makePage()
        const r = rowAt(page, 0)
        compare(el(r, "unsentMark").visible, d.mark)
        verify(el(r, "ma").Accessible.name.endsWith("PM" + d.said), el(r, "ma").Accessible.name)
        openCall(row)
        compare(el(page, "infoUnsent").v, d.line)
        compare(el(page, "infoUnsent").visible, d.line !== "")
    }

    function test_transcript() {
        const page = makePage()
        openCall({ id: "a" }, { loadingDetail: true })
        verify(el(page, "detailLoading").running)
        verify(!el(page, "noTranscript").visible)
        fake.set(history, "loadingDetail", false)
        verify(el(page, "noTranscript").visible)

        const longText = "Could you tell me a little more about the interest rate and what the monthly payment would come to over five years?"
        fake.set(history, "messages", [{ content: "Hello, this is Priya.", agent: true },
                                       { content: longText, agent: false, role: "user" }])
        verify(!el(page, "noTranscript").visible)
        const tx = el(page, "tx")
        tryCompare(tx, "count", 2)
        waitForRendering(tx)
        const mine = el(tx, "msg0"), theirs = el(tx, "msg1")
        compare(el(mine, "speaker").text, "Agent")
        compare(el(theirs, "speaker").text, "Caller")
        const mb = el(mine, "bubble"), tb = el(theirs, "bubble")
        compare(mb.x + mb.width, mine.width, "the agent's bubble stands at the right")
        compare(tb.x, 0, "the caller's at the left")
        const ml = el(theirs, "messageText")
        compare(ml.width, tx.width * 0.74)
        verify(ml.lineCount > 1, "a long message wraps")
        verify(el(mine, "messageText").width < tx.width * 0.74)
        compare(tb.width, ml.width + 24)
        compare(tb.height, ml.height + 16)
        const at = ml.mapToItem(tb, 0, 0)
        compare([at.x, at.y], [12, 8])
        // The sharp top corner on the speaker's side; the agent's in the brand gradient.
        compare([mb.mine, mb.radius, mb.sharpRadius, mb.useGradient], [true, 16, 5, true])
        compare([tb.mine, tb.radius, tb.sharpRadius, tb.useGradient], [false, 16, 5, false])
        verify(Qt.colorEqual(el(mine, "messageText").color, "white"))
        verify(Qt.colorEqual(ml.color, Theme.text))
    }

    function pairs(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ key: "field_" + i, value: "value " + i })
        return out
    }

    // The card's height by pair count, collapsed and expanded.
    function test_contactCard_data() {
        return [
            { tag: "no pairs", n: 0, collapsed: 76, rows: 0, toggle: false },
            { tag: "three pairs", n: 3, collapsed: 170, rows: 3, toggle: false },
            { tag: "four pairs", n: 4, collapsed: 206, rows: 3, toggle: true, expanded: 238 },
        ]
    }
    function test_contactCard(d) {
        const page = makePage()
        openCall({ id: "a" }, { prospect: { name: "Asha Verma", phone: "+919812345678", group: "Expo leads",
                                            data: pairs(d.n) } })
        const card = el(page, "contactCard")
        verify(card.visible)
        waitForRendering(card)
        compare(card.height, d.collapsed)
        compare(el(card, "nameLine").text, "Asha Verma   ·   +919812345678")
        const list = el(card, "contactList")
        compare(list.count, d.rows)
        verify(!list.overflow, "the collapsed rows fit the card")
        const toggle = el(card, "contactToggle")
        compare(toggle.visible, d.toggle)
        if (!d.toggle)
            return
        compare(toggle.text, "Show all 4 fields")
        mouseClick(toggle)
        verify(card.expanded)
        compare(toggle.text, "Show less")
        compare(list.count, 4)
        tryCompare(card, "height", d.expanded)
        compare(el(page, "transcriptCard").height, 150)
        mouseClick(toggle)
        tryCompare(card, "height", d.collapsed)
    }

    function test_contactCardHiddenWithoutName() {
        const page = makePage()
        openCall({ id: "a" }, { prospect: { name: "", data: pairs(5) } })
        verify(!el(page, "contactCard").visible)
        fake.set(history, "prospect", { phone: "1", data: pairs(5) })
        verify(!el(page, "contactCard").visible)
    }

    // Many pairs in a short window: the expanded list scrolls with narrower
    // rows; the card keeps at least 140 px and the transcript 110 px.
    function test_contactCardScrollsWhenShort_data() {
        const full = { id: "a", status: "completed", phoneFrom: "1", phoneTo: "2", createdAt: "2026-12-13T10:15:30Z",
                       duration: 5, billDuration: 60, billing: 1, hasBilling: true, hangUpSource: "agent",
                       agentName: "Bot" }
        return [
            { tag: "short", h: 600, row: { id: "a", status: "completed", phoneFrom: "1", phoneTo: "2", duration: 5 } },
            { tag: "very short, every Call Info line", h: 470, row: full },
        ]
    }
    function test_contactCardScrollsWhenShort(d) {
        const page = makePage(d.h)
        openCall(d.row, { prospect: { name: "Asha", data: pairs(12) } })
        const card = el(page, "contactCard"), transcript = el(page, "transcriptCard")
        waitForRendering(card)
        mouseClick(el(card, "contactToggle"))
        const list = el(card, "contactList")
        const room = d.h - 2 * Theme.pagePadV - el(page, "infoCard").height - 2 * 16
        if (room - 150 >= 140) {
            // The transcript falls back to 150 px, the card takes the rest.
            tryCompare(transcript, "height", 150)
            tryCompare(card, "height", room - 150)
        } else {
            // Too short for both: the card keeps its least height, and so
            // does the transcript.
            tryCompare(card, "height", 140)
            verify(transcript.height >= 110, "transcript " + transcript.height)
        }
        verify(card.height < card.fullH)
        tryVerify(function () { return list.overflow })
        const row = findChild(list, "prow")
        compare(row.width, list.width - 14)
        verify(list.interactive)
    }

    // Another call (or none) collapses the card; updates of the same call
    // (its detail, a prospect found by phone) keep it.
    function test_expansionResetPerCall() {
        const page = makePage()
        const card = el(page, "contactCard")
        openCall({ id: "a" }, { prospect: { name: "Asha", data: pairs(5) } })
        waitForRendering(card)
        mouseClick(el(card, "contactToggle"))
        verify(card.expanded)
        fake.update(history, { loadingDetail: false, messages: [{ content: "hi", agent: true }] })
        fake.set(history, "prospect", { name: "Asha Verma", data: pairs(6) })
        history.detailChanged()
        verify(card.expanded, "same call")
        openCall({ id: "b" }, { prospect: { name: "Ravi", data: pairs(5) } })
        verify(!card.expanded, "another call")
        waitForRendering(card)
        mouseClick(el(card, "contactToggle"))
        verify(card.expanded)
        fake.update(history, { openCallId: "", currentCall: {}, prospect: {} })
        verify(!card.expanded, "the service's reset")
        // Hidden card: a new call still resets it.
        card.expanded = true
        openCall({ id: "c" }, { prospect: {} })
        verify(!card.expanded)
    }

    // The agent's name follows the time on its line when both fit beside
    // the status, else it takes the line under the time: whole when it fits
    // the text column, else elided at the column's full width. Page widths
    // of the window at 1100 px, 1000 px and its smallest, 680 px.
    function test_agentNameShown_data() {
        const longName = "Renewal Reminder desk with a long name"
        const out = []
        for (const w of [932, 832, 512]) {
            out.push({ tag: w + ", short name", width: w, agent: "Bot", prospect: "Asha Verma", ownLine: false })
            out.push({ tag: w + ", name with a prospect", width: w, agent: "Loan Qualifier", prospect: "Asha Verma",
                       ownLine: true, whole: true })
            out.push({ tag: w + ", name without a prospect", width: w, agent: "Inbound Desk", prospect: "",
                       ownLine: true, whole: true })
            out.push({ tag: w + ", long name", width: w, agent: longName, prospect: "Asha Verma", ownLine: true, whole: false })
        }
        return out
    }
    function test_agentNameShown(d) {
        const rows = []
        // Enough rows for the scroll bar, which narrows them.
        for (let i = 0; i < 20; ++i)
            rows.push({ id: "a" + i, number: "+91984123" + (1000 + i), prospectName: d.prospect, agentName: d.agent,
                        status: "completed", duration: 61, createdAt: "2026-12-13T10:15:30Z", outbound: true })
        fake.set(history, "calls", rows)
        const page = makePage(720)
        page.width = d.width
        const r = rowAt(page, 0)
        waitForItemPolished(listOf(page))
        waitForRendering(r)
        verify(listOf(page).overflow)
        const number = el(r, "numberText"), time = el(r, "timeText"), agent = el(r, "agentText")
        compare(agent.visible, d.ownLine)
        compare(time.truncated, false)
        if (!d.ownLine) {
            compare(time.text, "Dec 13, 03:45 PM  ·  " + d.agent)
            return
        }
        compare(time.text, "Dec 13, 03:45 PM")
        compare(agent.text, d.agent)
        compare(agent.truncated, !d.whole)
        // As much of the name as the column holds.
        compare(agent.width, number.width)
        // Every line inside the row, one under the other.
        const lines = [number, el(r, "nameText"), time, agent].filter(function (l) { return l.visible })
        let bottom = 0
        for (const l of lines) {
            const top = l.mapToItem(r, 0, 0).y
            verify(top >= bottom, l.objectName + " at " + top + " under " + bottom)
            bottom = top + l.height
        }
        verify(bottom <= r.height, "lines end at " + bottom + " in a row of " + r.height)
    }

    // A long status never costs the number: it is whole in the 340 px list;
    // the status takes two lines beside it, and elides only beyond those.
    function test_rowKeepsTheNumberWhole_data() {
        return [
            { tag: "short status", status: "completed", statusWhole: true },
            { tag: "end reason", status: "customer-disconnected", statusWhole: true },
            { tag: "very long status", status: "customer-disconnected-after-transfer-to-the-queue", statusWhole: false },
        ]
    }
    function test_rowKeepsTheNumberWhole(d) {
        fake.set(history, "calls", [{ id: "x", number: "+919876501234", status: d.status, duration: 16,
                                      createdAt: "2026-12-13T10:15:30Z", outbound: false }])
        const page = makePage()
        const r = rowAt(page, 0)
        waitForRendering(r)
        const number = el(r, "numberText"), status = el(r, "statusText")
        verify(number.width > 0)
        compare(number.truncated, false)
        compare(status.truncated, !d.statusWhole)
        verify(status.width > 0)
        compare(el(r, "durationText").text, "00:16")
        // Side by side, not over each other.
        verify(number.mapToItem(r, number.width, 0).x <= status.mapToItem(r, 0, 0).x)
    }

    // The contact card's group shows whole while the header row has room,
    // however long; it elides only in a narrow column.
    function test_contactGroupWholeWithRoom_data() {
        return [
            { tag: "short", group: "Expo leads", width: 1100, whole: true },
            { tag: "long, wide page", group: "Enterprise renewals — West region, second quarter", width: 1100, whole: true },
            { tag: "long, narrow page", group: "Enterprise renewals — West region, second quarter, priority accounts, key customers first", width: 700, whole: false },
        ]
    }
    function test_contactGroupWholeWithRoom(d) {
        const page = makePage()
        page.width = d.width
        openCall({ id: "a" }, { prospect: { name: "Asha Verma", phone: "", group: d.group, data: [] } })
        const card = el(page, "contactCard")
        const group = el(card, "groupText")
        verify(group.visible)
        // Laid out: the group's right edge inside the card.
        tryVerify(function() { return group.width > 40 && group.mapToItem(card, group.width, 0).x <= card.width - 12 + 0.5 },
                  2000, "group " + group.width + " in a card of " + card.width)
        compare(group.truncated, !d.whole)
    }

    // The opened call's colours come from the page: the status pill in the
    // status colour, the caller's label in the theme's inbound green.
    function test_detailColours() {
        const page = makePage()
        openCall({ id: "a", status: "no-answer" }, { loadingDetail: false,
                                                     messages: [{ content: "Hello", agent: false }] })
        const pill = el(page, "statusPill")
        verify(Qt.colorEqual(pill.border.color, Theme.red), String(pill.border.color))
        verify(Qt.colorEqual(pill.children[0].color, Theme.red))
        const tx = el(page, "tx")
        tryCompare(tx, "count", 1)
        const speaker = el(el(tx, "msg0"), "speaker")
        verify(Qt.colorEqual(speaker.color, Theme.green), String(speaker.color))
        Theme.dark = true
        verify(Qt.colorEqual(speaker.color, "#6ee7b7"), String(speaker.color))
    }

    // Tab goes through the list's stops and then on to the opened call's
    // contact toggle, and back the same way.
    function test_tabOrderThroughTheDetails() {
        fake.set(history, "calls", calls(3))
        const page = makePage()
        openCall({ id: "c0", status: "completed" }, { prospect: { name: "Asha Verma", data: pairs(4) } })
        const toggle = el(page, "contactToggle")
        tryVerify(function () { return toggle.visible })
        const start = el(page, "refreshBtn")
        const chain = function (forward) {
            const out = []
            let it = start
            for (let i = 0; i < 20; ++i) {
                it = it.nextItemInFocusChain(forward)
                if (!it || it === start)
                    return out
                out.push(it.objectName)
            }
            return out
        }
        const order = ["filter_all", "filter_incomplete", "ma", "callBtn", "contactToggle"]
        compare(chain(true), order)
        compare(chain(false), order.slice().reverse())
    }
}
