import QtQuick
import QtTest
import QuorbaDialer

// Pages that stay made while another page shows: what such a page draws when
// it shows again is what it holds now, not what it held when it was hidden.
// Each case changes what a hidden page holds, shows it again and compares its
// picture with that of the same page in a window made afresh in the same
// state. These tests draw on the software path, where the pages' lists and
// the transcript's bubbles draw through layers; the cases pass as they stand
// on the accelerated path as well.
TestCase {
    id: testCase
    name: "PagePictures"
    when: windowShown

    Component { id: mainComp; Main {} }
    // The stretch of a window an item covers, to grab; it draws nothing.
    Component {
        id: frameComp
        Item {
            property Item follow
            function moveOnto() {
                const p = follow.mapToItem(parent, 0, 0)
                x = p.x
                y = p.y
                width = follow.width
                height = follow.height
            }
        }
    }

    function init() {
        fake.reset()
        DialDraft.forget()
        Theme.dark = false
        pressGuard.reset()
    }
    function cleanup() {
        Theme.dark = false
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }

    function makeMain() {
        const w = createTemporaryObject(mainComp, testCase)
        verify(w)
        tryCompare(w, "width", 1100)
        tryCompare(w, "height", 720)
        return w
    }
    function signIn() {
        fake.set(app, "loggedIn", true)
        fake.update(availability, { loading: false, canDial: true, isAvailable: true, isAdmin: true })
    }
    // What the window shows where `name` in `loader` lies (grabImage crops
    // the window's picture to an item's place in its parent): an item in
    // the window's content, moved onto it.
    function frameOf(w, loader, name) {
        const frame = createTemporaryObject(frameComp, w.contentItem)
        frame.follow = el(el(w, loader), name)
        frame.moveOnto()
        return frame
    }
    // Two pictures of one place that differ nowhere by more than a trace:
    // the software renderer can leave a faded item a step short of full
    // strength (it takes the last small step of an opacity animation for no
    // change), which shifts a colour by a unit or two. `rowStep` looks at
    // every so many rows only.
    function samePicture(a, b, rowStep) {
        if (a.width !== b.width || a.height !== b.height)
            return false
        if (a.equals(b))
            return true
        const near = (u, v) => Math.abs(u - v) <= 8 / 255
        for (let y = 0; y < a.height; y += rowStep || 1) {
            for (let x = 0; x < a.width; ++x) {
                const p = a.pixel(x, y), q = b.pixel(x, y)
                if (!near(p.r, q.r) || !near(p.g, q.g) || !near(p.b, q.b) || !near(p.a, q.a))
                    return false
            }
        }
        return true
    }
    // The picture of `name` in `loader` once it has stopped changing (fades,
    // rows joining, the scroll bar coming to rest).
    function restingPicture(w, loader, name) {
        tryVerify(() => el(w, loader).opacity === 1)
        const item = frameOf(w, loader, name)
        let last = null
        let same = 0
        tryVerify(function () {
            item.moveOnto()
            if (item.width <= 0 || item.height <= 0)
                return false
            const now = grabImage(item)
            same = last !== null && now.equals(last) ? same + 1 : 0
            last = now
            return same >= 3
        }, 5000, "the picture of " + name + " comes to rest")
        return last
    }

    // Waits until the window draws no more frames: nothing moves in it,
    // shown or hidden.
    function quiet(w) {
        let frames = 0
        const count = () => ++frames
        w.frameSwapped.connect(count)
        let still = 0
        tryVerify(function () {
            still = frames === 0 ? still + 1 : 0
            frames = 0
            return still >= 4
        }, 10000, "the window at rest")
        w.frameSwapped.disconnect(count)
    }

    // Calls by id, newest first; each id has its own number and time.
    readonly property var callIds: ["ended", "missed", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"]
    function calls(ids) {
        return ids.map(function (id) {
            const k = testCase.callIds.indexOf(id)
            return { id: id, number: "+9198000" + (66000 + k * 111), outbound: k % 2 === 0,
                     status: k === 0 ? "completed" : "no-answer", duration: 30 + k,
                     createdAt: "2026-12-13T10:" + (50 - k) + ":30.000Z" }
        })
    }
    readonly property var older: ["c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"]

    function contacts(names) {
        return names.map(function (n, i) {
            return { key: "k" + n, name: n, number: "+91981234" + (5000 + i) }
        })
    }

    // hide(w) takes the page out of view; change() then changes what it
    // holds while it is hidden.
    function test_pageShownAgainDrawsWhatItHolds_data() {
        return [
            {
                tag: "history after a sign-out during a call and a sign-in",
                view: "history", loader: "historyLoader", item: "callsList",
                before: () => fake.set(history, "calls", calls(testCase.older)),
                // Hidden by the call, then by the sign-in screen; the call
                // the sign-out ended joins the list.
                hide: function (w) {
                    w.currentView = "dialer"
                    fake.set(call, "state", "in-progress")
                    fake.set(app, "loggedIn", false)
                    fake.set(call, "state", "idle")
                    fake.update(availability, { loading: true, canDial: false })
                },
                change: function () {
                    fake.set(history, "calls", [])
                    fake.set(history, "calls", calls(["ended"].concat(testCase.older)))
                    signIn()
                }
            },
            {
                tag: "recent calls on the dialer, a call logged while History shows",
                view: "dialer", loader: "dialerLoader", item: "recentList",
                before: () => fake.set(history, "calls", calls(testCase.older)),
                hide: (w) => w.currentView = "history",
                change: () => fake.set(history, "calls", calls(["missed"].concat(testCase.older)))
            },
            {
                tag: "profile, the update verified meanwhile",
                view: "profile", loader: "profileLoader", item: "flick",
                before: () => fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                                     releaseNotes: "Calmer reconnects." }),
                hide: (w) => w.currentView = "dialer",
                change: () => fake.update(updater, { state: "ready", downloadPercent: 100, installWaiting: true })
            },
            {
                tag: "contacts, the results of a search ending meanwhile",
                view: "contacts", loader: "contactsLoader", item: "list",
                before: () => fake.set(dialer, "contacts", contacts(["Asha", "Ravi"])),
                hide: (w) => w.currentView = "dialer",
                change: () => fake.set(dialer, "contacts", contacts(["Meera", "Asha", "Ravi", "Vikram"]))
            },
            {
                tag: "a call's transcript on History, the theme switched meanwhile",
                view: "history", loader: "historyLoader", item: "transcriptCard",
                before: function () {
                    fake.set(history, "calls", calls(testCase.older))
                    fake.update(history, { openCallId: "c1", currentCall: calls(["c1"])[0] })
                    fake.set(history, "messages", [{ content: "Hello, this is Priya.", agent: true },
                                                   { content: "Hi, is this about the loan?", agent: false, role: "user" }])
                },
                hide: (w) => w.currentView = "dialer",
                // As the header's theme button does; a window made later
                // starts in the saved theme.
                change: function () {
                    Theme.dark = true
                    fake.setReturn(store, "darkMode", true)
                }
            },
            {
                tag: "calls, the figures of a refresh ending meanwhile",
                view: "analytics", loader: "analyticsLoader", item: "flick",
                before: () => fake.update(analytics, { totalCalls: 12, connectedCalls: 9 }),
                hide: (w) => w.currentView = "dialer",
                change: () => fake.update(analytics, { totalCalls: 31, connectedCalls: 20 })
            }
        ]
    }
    function test_pageShownAgainDrawsWhatItHolds(data) {
        const w = makeMain()
        signIn()
        data.before()
        w.currentView = data.view
        const first = restingPicture(w, data.loader, data.item)

        // Faded out and no longer drawn, then changed, and the window at
        // rest again (rows that join a list made and faded in).
        data.hide(w)
        tryVerify(() => !el(w, data.loader).visible, 5000, "the page hidden")
        data.change()
        quiet(w)

        // Shown again: what it draws once it has come to rest.
        w.currentView = data.view
        const shown = restingPicture(w, data.loader, data.item)

        // The same state in a window made afresh. Once it has come to rest
        // its layer, where it has one, is made again: the rows' fade-in
        // leaves traces in a layer's picture on the software path (a row a
        // shade short of full strength), which a picture drawn at once from
        // the page has not.
        const fresh = makeMain()
        fresh.currentView = data.view
        restingPicture(fresh, data.loader, data.item)
        const freshView = el(el(fresh, data.loader), data.item)
        if (freshView.layer.enabled) {
            freshView.layer.enabled = false
            waitForRendering(fresh.contentItem)
            freshView.layer.enabled = true
        }
        const expected = restingPicture(fresh, data.loader, data.item)

        verify(!samePicture(expected, first, 4), "what the page holds changed while it was hidden")
        verify(samePicture(shown, expected), "the page shows what it holds, not the picture from before it was hidden")
    }

    // A list or page that changes right after the frame that drew its layer
    // for the first time draws the change too: the recent calls after a
    // start, whose calls come while the page fades in, and the same moment
    // for every other page with a layer. The change runs when the first
    // frame drawn with the layer has been shown; the page's picture, come to
    // rest, is compared with the same page in a window made afresh.
    function test_changeRightAfterFirstPictureIsDrawn_data() {
        return [
            {
                tag: "recent calls on the dialer, the calls coming in after a start",
                view: "dialer", loader: "dialerLoader", item: "recentList",
                before: () => {},
                change: () => fake.set(history, "calls", calls(testCase.older))
            },
            {
                tag: "history, a call logged as the page shows",
                view: "history", loader: "historyLoader", item: "callsList",
                before: () => fake.set(history, "calls", calls(testCase.older)),
                change: () => fake.set(history, "calls", calls(["missed"].concat(testCase.older)))
            },
            {
                tag: "contacts, the results of a search ending as the page shows",
                view: "contacts", loader: "contactsLoader", item: "list",
                before: () => fake.set(dialer, "contacts", contacts(["Asha", "Ravi"])),
                change: () => fake.set(dialer, "contacts", contacts(["Meera", "Asha", "Ravi", "Vikram"]))
            },
            {
                tag: "profile, the update verified as the page shows",
                view: "profile", loader: "profileLoader", item: "flick",
                before: () => fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                                     releaseNotes: "Calmer reconnects." }),
                change: () => fake.update(updater, { state: "ready", downloadPercent: 100, installWaiting: true })
            },
            {
                tag: "calls, the figures of a refresh ending as the page shows",
                view: "analytics", loader: "analyticsLoader", item: "flick",
                before: () => fake.update(analytics, { totalCalls: 12, connectedCalls: 9 }),
                change: () => fake.update(analytics, { totalCalls: 31, connectedCalls: 20 })
            }
        ]
    }
    function test_changeRightAfterFirstPictureIsDrawn(data) {
        const w = makeMain()
        data.before()
        let layerOn = false
        let changed = false
        const afterFrame = function () {
            if (layerOn && !changed) {
                changed = true
                data.change()
            }
        }
        w.frameSwapped.connect(afterFrame)
        // The page is made as it is asked for (the dialer page with the
        // sign-in); its layer goes on with the first frame of its fade-in.
        const watch = function () {
            const view = el(el(w, data.loader), data.item)
            verify(!view.layer.enabled, "the layer is still off")
            view.layer.enabledChanged.connect(function () {
                if (view.layer.enabled)
                    layerOn = true
            })
        }
        signIn()
        if (data.view === "dialer") {
            watch()
        } else {
            w.currentView = data.view
            watch()
        }
        tryVerify(() => changed, 5000, "the change, right after the layer's first picture")
        w.frameSwapped.disconnect(afterFrame)
        const shown = restingPicture(w, data.loader, data.item)

        const fresh = makeMain()
        fresh.currentView = data.view
        const expected = restingPicture(fresh, data.loader, data.item)
        verify(samePicture(shown, expected), "the page shows what it holds, not its first picture")
    }
}
