import QtQuick
import QtTest
import QuorbaDialer

// Nothing of a scrolled list is drawn outside it. Qt 6.4's software renderer
// (these tests run with it, as the program does without a GPU) paints a shape
// icon that has moved wholly outside its clip with no clip at all, over
// whatever lies there (the page's header, the filter switch, the call card),
// where it stays until something else is drawn there. Each case fills a page
// or panel through the fakes, finds every clipped list or scrolling page in
// it that holds an icon and overflows, scrolls each to its end a step at a
// time, every step drawn, and checks that the window outside that view (four
// bands around it) is the same as before.
TestCase {
    id: tc
    name: "ScrolledIcons"
    width: 1100
    height: 800
    visible: true
    when: windowShown

    Component { id: historyComponent; HistoryScreen {} }
    Component { id: panelComponent; DataCollectionPanel {} }
    Component { id: dialerComponent; DialerScreen {} }
    Component { id: contactsComponent; ContactsScreen {} }
    Component { id: analyticsComponent; AnalyticsScreen {} }
    Component { id: profileComponent; ProfileScreen {} }
    Component { id: summaryComponent; SummaryScreen {} }
    Component { id: transfersComponent; TransfersScreen {} }
    Component { id: overlayComponent; IncomingCallOverlay {} }
    Component { id: settingsComponent; DeviceSettings {} }
    Component { id: deviceRowComponent; DeviceSettings.DeviceRow { x: 380; y: 200; width: 340; title: "Microphone"; icon: "mic" } }
    // A stretch of the window to grab; it draws nothing itself.
    Component { id: bandComponent; Item {} }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function cleanup() {
        Theme.dark = false
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }

    function isIcon(item) {
        return item._d !== undefined && item.filled !== undefined && item.strokeWidth !== undefined
    }
    function holdsIcon(item) {
        if (isIcon(item))
            return true
        for (let i = 0; i < item.children.length; ++i)
            if (holdsIcon(item.children[i]))
                return true
        return false
    }
    // Every visible, clipped, overflowing flickable under `item` whose content
    // holds an icon, inner ones first (an outer one scrolled to its end would
    // move the inner one's surroundings).
    function scrolledViews(item, out) {
        out = out || []
        if (!item.visible)
            return out
        if (item.contentItem !== undefined && item.contentY !== undefined && item.clip
                && item.contentHeight > item.height + 40 && holdsIcon(item.contentItem))
            out.unshift(item)
        for (let i = 0; i < item.children.length; ++i)
            scrolledViews(item.children[i], out)
        return out
    }

    // The window outside `view`, as four bands above, below, left and right of it.
    function bandsAround(view) {
        const p = view.mapToItem(tc, 0, 0)
        const l = Math.floor(p.x), t = Math.floor(p.y)
        const r = Math.ceil(p.x + view.width), b = Math.ceil(p.y + view.height)
        const boxes = [[0, 0, tc.width, t], [0, b, tc.width, tc.height - b],
                       [0, t, l, b - t], [r, t, tc.width - r, b - t]]
        const out = []
        for (const [x, y, w, h] of boxes)
            if (w > 0 && h > 0)
                out.push(createTemporaryObject(bandComponent, tc, { x: x, y: y, width: w, height: h }))
        return out
    }

    // Scrolls `view` from its top to its end in steps of 15 px, each drawn,
    // and compares the window around it before and after.
    function scrollAndCompare(view, what) {
        if (view.contentY !== view.originY) {
            view.contentY = view.originY
            waitForRendering(view)
        }
        const bands = bandsAround(view)
        verify(bands.length > 0, what)
        const before = bands.map(function (b) { return grabImage(b) })
        const end = view.originY + view.contentHeight - view.height
        let steps = 0
        while (view.contentY < end) {
            view.contentY = Math.min(end, view.contentY + 15)
            waitForRendering(view)
            ++steps
        }
        verify(steps > 2, what + ": scrolled in " + steps + " steps")
        for (let i = 0; i < bands.length; ++i) {
            const b = bands[i]
            verify(grabImage(b).equals(before[i]),
                   what + ": drawn over the window outside the view, in " + b.width + " x " + b.height
                   + " at " + b.x + ", " + b.y)
        }
    }

    function historyCalls(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ id: "c" + i, number: "+91980000" + String(1000 + i), outbound: i % 2 === 0,
                       status: i % 3 === 0 ? "no_answer" : "completed", duration: 30 + i,
                       createdAt: "2026-12-13T10:15:30.123+05:30" })
        return out
    }

    // make(): the item to look in; views: how many scrolled views with icons it shows.
    function test_nothingDrawnOutsideAScrolledList_data() {
        return [
            { tag: "history", views: 1, make: function () {
                fake.set(history, "calls", historyCalls(30))
                return createTemporaryObject(historyComponent, tc, { width: tc.width, height: tc.height })
            } },
            { tag: "wrap-up panel, dark", views: 1, make: function () {
                Theme.dark = true
                const icons = ["check", "x", "clock", "phone-off", "arrow-up-right", "shuffle", "", "tag"]
                const catalogue = []
                for (let i = 0; i < 16; ++i)
                    catalogue.push({ key: "d" + i, label: "Outcome " + i, color: i % 2 ? "#22c55e" : "",
                                     icon: icons[i % icons.length], isDefault: i === 0, children: [] })
                fake.set(dialer, "dispositions", catalogue)
                const fields = []
                for (let i = 0; i < 24; ++i)
                    fields.push({ key: "field_" + i, type: i % 3 === 0 ? "boolean" : "string",
                                  description: "", value: "", custom: i % 4 === 0 })
                fake.update(call, { state: "completed", dataFields: fields })
                // Narrow and short, as beside the call card in a small window.
                return createTemporaryObject(panelComponent, tc, { x: 300, y: 120, width: 420, height: 520 })
            } },
            { tag: "recent calls", views: 1, make: function () {
                fake.update(dialer, { loadingTokens: false, loadingAgents: false })
                fake.set(history, "calls", historyCalls(30))
                return createTemporaryObject(dialerComponent, tc, { width: tc.width, height: tc.height })
            } },
            { tag: "contacts", views: 1, make: function () {
                const rows = []
                for (let i = 0; i < 30; ++i)
                    rows.push({ name: "Contact " + i, phone: "+91980000" + String(2000 + i) })
                fake.set(dialer, "contacts", rows)
                return createTemporaryObject(contactsComponent, tc, { width: tc.width, height: tc.height })
            } },
            { tag: "analytics", views: 1, make: function () {
                return createTemporaryObject(analyticsComponent, tc, { y: 200, width: 700, height: 400 })
            } },
            { tag: "profile", views: 1, make: function () {
                return createTemporaryObject(profileComponent, tc, { y: 200, width: 700, height: 300 })
            } },
            { tag: "summary", views: 1, make: function () {
                return createTemporaryObject(summaryComponent, tc, { y: 200, width: 700, height: 300 })
            } },
            { tag: "transfers", views: 1, make: function () {
                return createTemporaryObject(transfersComponent, tc, { y: 200, width: 700, height: 300 })
            } },
            { tag: "incoming queue", views: 1, make: function () {
                const calls = []
                for (let i = 0; i < 12; ++i)
                    calls.push({ callId: "q" + i, number: "+91800" + String(10000 + i), name: "Caller " + i })
                fake.update(incoming, { count: calls.length, incomingCalls: calls,
                                        callerNumber: calls[0].number, callerName: calls[0].name })
                return createTemporaryObject(overlayComponent, tc, { width: tc.width, height: tc.height })
            } },
            { tag: "settings popup and its inbound numbers", views: 2, make: function () {
                const numbers = []
                for (let i = 0; i < 12; ++i)
                    numbers.push({ id: "n" + i, number: "+9180000" + String(11000 + i), enabled: i % 2 === 0,
                                   hasAgent: i % 3 === 0, mine: true })
                fake.set(dialer, "inboundNumbers", numbers)
                const p = createTemporaryObject(settingsComponent, tc)
                p.open()
                tryCompare(p, "opened", true)
                // Its dimmer fades in on its own once the popup is open: on
                // a slow machine two looks at the window may both come before
                // the fade starts.
                const overlay = p.background.parent.parent
                tryVerify(function () {
                    for (let i = 0; i < overlay.children.length; ++i) {
                        const c = overlay.children[i]
                        if (c.color !== undefined && c.visible && c.opacity === 1)
                            return true
                    }
                    return false
                }, 10000, "the settings popup's dimmer faded in")
                p.inboundExpanded = true
                return p.contentItem
            } },
            { tag: "device drop-down", views: 1, make: function () {
                const devices = []
                for (let i = 0; i < 40; ++i)
                    devices.push({ id: "d" + i, name: "Microphone " + i, isDefault: i === 0, selected: i === 0 })
                const combo = el(createTemporaryObject(deviceRowComponent, tc, { devices: devices, selectedId: "d0" }),
                                 "deviceCombo")
                combo.popup.open()
                tryCompare(combo.popup, "opened", true)
                return combo.popup.contentItem
            } },
        ]
    }

    // Waits until the window stops changing (entrance fades of the page and
    // its rows, a popup's dimmer): two looks a poll apart find it the same.
    function settle() {
        let last = grabImage(tc)
        for (let i = 0; i < 300; ++i) {
            wait(50)
            const now = grabImage(tc)
            if (now.equals(last))
                return
            last = now
        }
        fail("the window keeps changing")
    }

    function test_nothingDrawnOutsideAScrolledList(row) {
        const root = row.make()
        verify(root)
        // No blinking text cursor in the pictures.
        tc.forceActiveFocus()
        settle()
        const views = scrolledViews(root)
        compare(views.length, row.views, "scrolled views with icons found")
        for (let i = 0; i < views.length; ++i)
            scrollAndCompare(views[i], row.tag + " (" + (views[i].objectName || "view " + i) + ")")
    }
}
