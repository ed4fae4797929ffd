import QtQuick
import QtQuick.Controls.Basic
import QtTest
import QuorbaDialer

// The contacts page against the dialler fake: one search 300 ms after the last
// keystroke, the clear button's immediate and debounced empty searches, the
// empty-state texts by the field's text, the rows, and exactly one
// dialRequested per click on a row or its call button.
TestCase {
    id: tc
    name: "ContactsScreen"
    width: 700
    height: 600
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        ContactsScreen {}
    }
    SignalSpy {
        id: dialSpy
        signalName: "dialRequested"
    }
    SignalSpy {
        id: timerSpy
        signalName: "runningChanged"
    }

    readonly property var three: [
        { name: "Asha Verma", phone: "+919876543210" },
        { name: "", phone: "98765 01234" },
        { name: "Ravi", phone: "" }
    ]

    function init() {
        fake.reset()
        Theme.dark = false
        dialSpy.clear()
        timerSpy.clear()
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }
    function makePage(h) {
        const page = createTemporaryObject(pageComponent, tc, { width: tc.width, height: h || tc.height })
        verify(page)
        dialSpy.target = page
        waitForRendering(page)
        return page
    }
    function typeInto(page, text) {
        const field = el(page, "searchField")
        mouseClick(field)
        verify(field.activeFocus)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    function rows(page) {
        const list = el(page, "list")
        // The rows follow the list's changes at the view's next layout.
        list.forceLayout()
        const out = []
        for (let i = 0; i < list.count; ++i)
            out.push(list.itemAtIndex(i))
        return out
    }
    function searches() {
        return fake.allArgs(dialer, "searchContacts").map(a => a[0])
    }

    function test_noSearchAtStartAndRowsAsDelivered() {
        fake.set(dialer, "contacts", three)
        const page = makePage()
        compare(fake.count(dialer, "searchContacts"), 0)
        const r = rows(page)
        compare(r.length, 3)
        compare(r.map(x => el(x, "nameText").text), ["Asha Verma", "Unknown", "Ravi"])
        compare(r.map(x => el(x, "phoneText").text), ["+919876543210", "98765 01234", ""])
        compare(r.map(x => el(x, "phoneText").visible), [true, true, false], "no empty line under a name")
        verify(!el(page, "emptyState").visible)
        // A name that is not there at all reads "Unknown" as well.
        fake.set(dialer, "contacts", [{ phone: "1" }])
        compare(el(rows(page)[0], "nameText").text, "Unknown")
    }

    // A burst of keys makes one search, for the whole text as typed
    // (untrimmed), once the field has been quiet for the interval.
    function test_debounce_data() {
        return [
            { tag: "five letters", keys: "verma" },
            { tag: "one letter", keys: "a" },
            { tag: "blanks around", keys: " as " },
        ]
    }
    function test_debounce(data) {
        const page = makePage()
        const timer = el(page, "searchDebounce")
        compare(timer.interval, 300)
        verify(!timer.repeat)
        typeInto(page, data.keys)
        verify(timer.running)
        compare(fake.count(dialer, "searchContacts"), 0, "nothing before the field is quiet")
        tryVerify(() => !timer.running)
        compare(searches(), [data.keys])
    }

    // Each change discards the interval pending (restart, not start).
    function test_eachKeyRestartsTheInterval() {
        const page = makePage()
        const timer = el(page, "searchDebounce")
        typeInto(page, "a")
        verify(timer.running)
        timerSpy.target = timer
        keyClick("b")
        compare(timerSpy.count, 2, "stopped and started again")
        verify(timer.running)
    }

    function test_clearSequence() {
        const page = makePage()
        const field = el(page, "searchField")
        const clear = el(page, "clearSearch")
        verify(!clear.visible)
        typeInto(page, "as")
        verify(clear.visible)
        tryVerify(() => fake.count(dialer, "searchContacts") === 1)
        fake.set(dialer, "contacts", three)
        waitForRendering(page)

        mouseClick(clear)
        compare(field.text, "")
        verify(!clear.visible)
        compare(searches(), ["as", ""], "the empty search is made at once")
        fake.set(dialer, "contacts", [])              // what the service does for it
        compare(el(page, "emptyTitle").text, "Search your contacts")
        compare(el(page, "emptyHint").text, "Start typing a name or number to find someone.")
        verify(el(page, "searchDebounce").running)
        tryVerify(() => fake.count(dialer, "searchContacts") === 3)
        compare(searches(), ["as", "", ""], "and once more when the debounce runs out")
    }

    // The wording follows what the field holds, not how a search went: a
    // term too short to be searched (under two characters, blanks around it
    // not counted) says what the search needs; the empty state shows
    // exactly while the list is empty.
    function test_textsPerFieldState_data() {
        const no = "No matching contacts", noHint = "Try a different name or number."
        const start = "Search your contacts", startHint = "Start typing a name or number to find someone."
        const more = "Keep typing", moreHint = "Type at least 2 letters or digits to search."
        return [
            { tag: "empty field, no results", text: "", contacts: [], empty: true, title: start, hint: startHint, clear: false },
            { tag: "one letter", text: "a", contacts: [], empty: true, title: more, hint: moreHint, clear: true },
            { tag: "one digit", text: "9", contacts: [], empty: true, title: more, hint: moreHint, clear: true },
            { tag: "blank only", text: " ", contacts: [], empty: true, title: more, hint: moreHint, clear: true },
            { tag: "one letter in blanks", text: "  a ", contacts: [], empty: true, title: more, hint: moreHint, clear: true },
            { tag: "two letters in blanks", text: " as ", contacts: [], empty: true, title: no, hint: noHint, clear: true },
            { tag: "term without results", text: "zz", contacts: [], empty: true, title: no, hint: noHint, clear: true },
            { tag: "term with results", text: "as", contacts: [{ name: "Asha", phone: "1" }], empty: false, clear: true },
            { tag: "empty field, another page's results", text: "", contacts: [{ name: "Asha", phone: "1" }],
              empty: false, clear: false },
        ]
    }
    function test_textsPerFieldState(data) {
        const page = makePage()
        el(page, "searchField").text = data.text
        fake.set(dialer, "contacts", data.contacts)
        compare(el(page, "emptyState").visible, data.empty)
        compare(el(page, "clearSearch").visible, data.clear)
        compare(el(page, "list").count, data.contacts.length)
        if (data.empty) {
            compare(el(page, "emptyTitle").text, data.title)
            compare(el(page, "emptyHint").text, data.hint)
        }
    }

    function test_oneDialRequestPerClick_data() {
        return [
            { tag: "row with a number", index: 0, number: "+919876543210" },
            { tag: "number as received", index: 1, number: "98765 01234" },
            { tag: "row without a number", index: 2, number: "" },
        ]
    }
    function test_oneDialRequestPerClick(data) {
        fake.set(dialer, "contacts", three)
        const page = makePage()
        const row = rows(page)[data.index]

        mouseClick(el(row, "nameText"))
        compare(dialSpy.count, 1)
        compare(dialSpy.signalArguments[0][0], data.number)

        const btn = el(row, "callBtn")
        mouseMove(row, row.width / 2, row.height / 2)
        tryVerify(() => btn.visible)
        mouseClick(btn)
        compare(dialSpy.count, 2, "the call button emits once, like the row")
        compare(dialSpy.signalArguments[1][0], data.number)
        compare(fake.count(call, "dial"), 0, "the page never places a call")
        compare(fake.count(app, "requestDial"), 0)
    }

    // A reply that replaces the list while the agent clicks a contact that
    // stays in it (a longer term still finds it) does not lose the click.
    function test_clickSurvivesAReplacedList() {
        fake.set(dialer, "contacts", three)
        const page = makePage()
        const row = rows(page)[0]
        const mouse = el(row, "rowMouse")
        // The pointer stays where the press began.
        const at = mouse.mapToItem(page, 40, mouse.height / 2)
        mousePress(page, at.x, at.y)
        fake.set(dialer, "contacts", [{ name: "Arun", phone: "+919800000001" },
                                      { name: "Asha Verma", phone: "+919876543210" }])
        waitForRendering(page)
        compare(rows(page)[0], row, "the rows stay still while one is held")
        verify(mouse.pressed && mouse.containsPress, "the pressed row is still under the pointer")
        mouseRelease(page, at.x, at.y)
        compare(dialSpy.count, 1)
        compare(dialSpy.signalArguments[0][0], "+919876543210")
        // The rows catch up once the press is over, keeping the row.
        tryVerify(() => rows(page).length === 2 && el(rows(page)[0], "nameText").text === "Arun")
        compare(rows(page)[1], row, "the row of the pressed contact is kept")
    }

    function test_callButtonOnlyOnTheHoveredRow() {
        fake.set(dialer, "contacts", three)
        const page = makePage()
        const r = rows(page)
        const btns = r.map(x => el(x, "callBtn"))
        verify(btns.every(b => !b.visible))
        mouseMove(r[1], 30, r[1].height / 2)
        tryVerify(() => btns[1].visible)
        verify(!btns[0].visible && !btns[2].visible)
        mouseMove(r[0], 30, r[0].height / 2)
        tryVerify(() => btns[0].visible)
        verify(!btns[1].visible, "gone as soon as the pointer leaves its row")
        mouseMove(page, 5, 5)
        tryVerify(() => btns.every(b => !b.visible))
        compare(btns[0].ToolTip.text, "Load into dialpad")
        compare(btns[0].ToolTip.delay, 400)
    }

    // Rows leave the scroll bar its gutter only while the list overflows.
    function test_rowsNarrowerWhileOverflowing_data() {
        return [
            { tag: "room for all", h: 600, overflow: false },
            { tag: "too short", h: 200, overflow: true },
        ]
    }
    function test_rowsNarrowerWhileOverflowing(data) {
        fake.set(dialer, "contacts", three)
        const page = makePage(data.h)
        const list = el(page, "list")
        compare(list.overflow, data.overflow)
        for (const row of rows(page).filter(r => r !== null))
            compare(row.width, list.width - (data.overflow ? 14 : 0))
        compare(list.ScrollBar.vertical.policy === ScrollBar.AlwaysOn, data.overflow)
    }
}
