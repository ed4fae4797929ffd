import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 800
    height: 600

    Item { id: box; width: 800; height: 600 }
    Component { id: comp; IncomingCallOverlay {} }

    TestCase {
        name: "IncomingCallOverlay"
        when: windowShown

        function init() { fake.reset(); pressGuard.reset(); box.width = 800 }
        function cleanup() { pressGuard.frozenNow = NaN }

        function queue(entries) {
            fake.update(incoming, {
                count: entries.length,
                incomingCalls: entries,
                callerNumber: entries.length ? entries[0].number : "",
                callerName: entries.length ? entries[0].name : ""
            })
        }

        function test_single_card_then_queue() {
            queue([{ callId: "c1", number: "+9180001", name: "Asha" }])
            const o = createTemporaryObject(comp, box)
            const card = findChild(o, "singleCard"), list = findChild(o, "queueView")
            verify(card.visible)
            verify(!list.visible)
            verify(findChild(o, "pulse").running)
            compare(findChild(o, "singleNumber").text, "+9180001")
            verify(findChild(o, "singleName").visible)

            queue([{ callId: "c1", number: "+9180001", name: "Asha" },
                   { callId: "c2", number: "+9180002", name: "" }])
            verify(!card.visible)
            verify(list.visible)
            verify(!findChild(o, "pulse").running)
            compare(findChild(o, "ring").scale, 1.0)
            compare(findChild(o, "queueCount").text, "2 incoming calls")

            // Back to one call: the card shows the call that is now first.
            queue([{ callId: "c2", number: "+9180002", name: "" }])
            verify(card.visible)
            verify(findChild(o, "pulse").running)
            compare(findChild(o, "singleNumber").text, "+9180002")
        }

        function test_name_hidden_when_empty_or_number() {
            const cases = [["", false], ["+9180001", false], ["Asha", true]]
            const o = createTemporaryObject(comp, box)
            for (const c of cases) {
                queue([{ callId: "c1", number: "+9180001", name: c[0] }])
                compare(findChild(o, "singleName").visible, c[1], "card name " + c[0])
            }
            queue([{ callId: "a", number: "101", name: "A" }, { callId: "b", number: "102", name: "" },
                   { callId: "c", number: "103", name: "103" }])
            const list = findChild(o, "queueList")
            tryVerify(function() { return list.itemAtIndex(2) !== null })
            const shown = [0, 1, 2].map(function(i) { return findChild(list.itemAtIndex(i), "rowName").visible })
            compare(shown, [true, false, false])
        }

        function test_single_buttons_act_on_first_call() {
            queue([{ callId: "c1", number: "+9180001", name: "" }])
            const o = createTemporaryObject(comp, box)
            mouseClick(findChild(o, "acceptBtn"))
            mouseClick(findChild(o, "rejectBtn"))
            // By its id: the call the card showed when the press began.
            compare(fake.calls(incoming).map(function(c) { return c.name + "(" + c.args[0] + ")" }),
                    ["accept(c1)", "reject(c1)"])
        }

        function calls() {
            return fake.calls(incoming).map(function(c) { return c.name + "(" + c.args[0] + ")" })
        }

        // A press on the card outlives a second call joining: the card stays
        // until the release, which answers the call that was shown.
        function test_single_card_press_survives_a_call_joining() {
            queue([{ callId: "c1", number: "+9180001", name: "" }])
            const o = createTemporaryObject(comp, box)
            const accept = findChild(o, "acceptBtn")
            mousePress(accept)
            queue([{ callId: "c2", number: "+9180002", name: "" }, { callId: "c1", number: "+9180001", name: "Asha" }])
            verify(findChild(o, "singleCard").visible)
            mouseRelease(accept)
            compare(calls(), ["accept(c1)"])
            verify(findChild(o, "queueView").visible, "the queue shows once the press ends")
        }

        // A click with no press before it (an assistive tool's press action)
        // acts on the call the card shows now, never on one that an earlier
        // press held, whether that press ended in a click or was dragged off.
        function test_single_card_click_without_press_data() {
            return [
                { tag: "accept after a click", button: "acceptBtn", call: "accept", dragOff: false },
                { tag: "decline after a click", button: "rejectBtn", call: "reject", dragOff: false },
                { tag: "accept after a press dragged off", button: "acceptBtn", call: "accept", dragOff: true },
            ]
        }
        function test_single_card_click_without_press(d) {
            queue([{ callId: "c1", number: "+9180001", name: "" }])
            const o = createTemporaryObject(comp, box)
            const b = findChild(o, d.button)
            if (d.dragOff) {
                mousePress(b)
                mouseMove(b, -40, -40)
                mouseRelease(b, -40, -40)
                compare(calls(), [])
            } else {
                mouseClick(b)
                compare(calls(), [d.call + "(c1)"])
            }
            fake.clearCalls()
            queue([{ callId: "c2", number: "+9180002", name: "" }])
            b.clicked()
            compare(calls(), [d.call + "(c2)"])
        }

        // Rows stay in place across queue changes (a name looked up, a call
        // joining ahead): a press on Accept under way is not lost.
        function test_row_press_survives_queue_changes_data() {
            return [
                { tag: "a name arrives", next: [{ callId: "c1", number: "101", name: "" },
                                                 { callId: "c2", number: "102", name: "Ravi Kumar" }] },
                { tag: "a call joins ahead", next: [{ callId: "c0", number: "100", name: "" },
                                                     { callId: "c1", number: "101", name: "" },
                                                     { callId: "c2", number: "102", name: "" }] },
                { tag: "the other call leaves", next: [{ callId: "c2", number: "102", name: "" },
                                                        { callId: "c3", number: "103", name: "" }] },
            ]
        }
        function test_row_press_survives_queue_changes(d) {
            queue([{ callId: "c1", number: "101", name: "" }, { callId: "c2", number: "102", name: "" }])
            const o = createTemporaryObject(comp, box)
            const list = findChild(o, "queueList")
            tryVerify(function() { return list.itemAtIndex(1) !== null })
            const row = list.itemAtIndex(1)
            const accept = findChild(row, "rowAccept")
            // The pointer stays where the press began.
            const at = accept.mapToItem(o, accept.width / 2, accept.height / 2)
            mousePress(o, at.x, at.y)
            verify(accept.down)
            queue(d.next)
            waitForRendering(o)
            verify(accept.down, "the pressed button is still under the pointer")
            mouseRelease(o, at.x, at.y)
            compare(calls(), ["accept(c2)"])
            // The rows catch up once the press is over, keeping the row.
            function shown() {
                list.forceLayout()
                const out = []
                for (let i = 0; i < list.count; ++i)
                    out.push(findChild(list.itemAtIndex(i), "rowNumber").text)
                return out.join(",")
            }
            const want = d.next.map(function(c) { return c.number }).join(",")
            tryVerify(function() { return shown() === want }, 2000, "the rows of the new queue")
            compare(list.itemAtIndex(d.next.findIndex(function(c) { return c.callId === "c2" })), row,
                    "the row of the pressed call is kept")
        }

        // The layer changing under the pointer by itself (the card giving
        // way to the queue as a second call joins, a row leaving from above
        // others) holds a click that comes without the pointer having moved,
        // on the spot where a button of the new layout now lies, for a
        // second; a click aimed at what shows now acts.
        function test_layout_change_under_the_pointer_data() {
            return [
                { tag: "a second call joins", first: [{ callId: "c1", number: "101", name: "" }],
                  next: [{ callId: "c1", number: "101", name: "" }, { callId: "c2", number: "102", name: "" }],
                  spotRow: 0, spot: "rowReject", aimRow: 1, aimAt: "rowAccept", aimed: "accept(c2)" },
                { tag: "a row above leaves", first: [{ callId: "c1", number: "101", name: "" },
                                                     { callId: "c2", number: "102", name: "" },
                                                     { callId: "c3", number: "103", name: "" }],
                  next: [{ callId: "c2", number: "102", name: "" }, { callId: "c3", number: "103", name: "" }],
                  spotRow: 1, spot: "rowReject", aimRow: 1, aimAt: "rowAccept", aimed: "accept(c3)" },
            ]
        }
        function laidOut(o, entries, row) {
            const list = findChild(o, "queueList")
            tryVerify(function() {
                list.forceLayout()
                const item = list.itemAtIndex(row)
                return list.visible && item !== null && findChild(item, "rowNumber").text === entries[row].number
            })
            return list.itemAtIndex(row)
        }
        function test_layout_change_under_the_pointer(d) {
            // Where the button lies once the layer has changed.
            queue(d.next)
            const probe = createTemporaryObject(comp, box)
            // The list takes its width once laid out.
            tryCompare(findChild(probe, "queueList"), "width", 560)
            const probeSpot = findChild(laidOut(probe, d.next, d.spotRow), d.spot)
            const at = probeSpot.mapToItem(probe, probeSpot.width / 2, probeSpot.height / 2)
            probe.visible = false
            probe.destroy()

            pressGuard.frozenNow = 1e9
            queue(d.first)
            const o = createTemporaryObject(comp, box)
            if (d.first.length > 1)
                laidOut(o, d.first, d.first.length - 1)
            mouseMove(o, at.x, at.y)
            pressGuard.frozenNow += 5000
            queue(d.next)
            // The button has come to rest under the pointer.
            tryVerify(function() {
                const b = findChild(laidOut(o, d.next, d.spotRow), d.spot)
                const c = b.mapToItem(o, b.width / 2, b.height / 2)
                return Math.abs(c.x - at.x) < 1 && Math.abs(c.y - at.y) < 1
            }, 3000, "the new layout under the pointer")
            // The agent sees the layer settle: its first Accept has the keys.
            tryVerify(function() {
                const first = findChild(laidOut(o, d.next, 0), "rowAccept")
                return first.activeFocus
            }, 2000, "the keys on the first row's Accept")
            pressGuard.frozenNow += 400
            mouseClick(o, at.x, at.y)
            compare(calls(), [], "a click where the pointer rested")
            mouseClick(findChild(laidOut(o, d.next, d.aimRow), d.aimAt))
            compare(calls(), [d.aimed])
        }

        function test_row_buttons_pass_their_call_id() {
            queue([{ callId: "c1", number: "101", name: "" }, { callId: "c2", number: "102", name: "" }])
            const o = createTemporaryObject(comp, box)
            const list = findChild(o, "queueList")
            tryVerify(function() { return list.itemAtIndex(1) !== null })
            mouseClick(findChild(list.itemAtIndex(1), "rowAccept"))
            mouseClick(findChild(list.itemAtIndex(0), "rowReject"))
            compare(fake.calls(incoming).map(function(c) { return c.name + "(" + c.args[0] + ")" }),
                    ["accept(c2)", "reject(c1)"])
        }

        function test_list_width_and_overflow() {
            queue([{ callId: "c1", number: "101", name: "" }, { callId: "c2", number: "102", name: "" }])
            const o = createTemporaryObject(comp, box)
            const list = findChild(o, "queueList")
            tryCompare(list, "width", 560)
            tryVerify(function() { return list.itemAtIndex(0) !== null })
            verify(!list.overflow)
            compare(list.itemAtIndex(0).width, 560)
            box.width = 500
            tryCompare(list, "width", 444)
            const many = []
            for (let i = 0; i < 12; ++i)
                many.push({ callId: "c" + i, number: "10" + i, name: "" })
            queue(many)
            tryVerify(function() { return list.overflow })
            tryCompare(list.itemAtIndex(0), "width", 430)
        }
    }
}
