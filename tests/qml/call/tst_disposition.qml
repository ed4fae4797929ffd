import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 500
    height: 500

    Component { id: comp; DispositionPicker { width: 460 } }

    readonly property var catalogue: [
        { key: "int", label: "Interested", color: "#60a5fa", icon: "star", isDefault: false,
          children: [{ key: "hot", label: "Hot" }, { key: "warm", label: "Warm" }] },
        { key: "cb", label: "Call back", color: "#22c55e", icon: "", isDefault: true, children: [] },
        { key: "no", label: "Not now", color: "", icon: "", isDefault: false }
    ]

    TestCase {
        name: "DispositionPicker"
        when: windowShown

        function init() {
            fake.reset()
            fake.set(dialer, "dispositions", harness.catalogue)
            pressGuard.reset()
            pressGuard.frozenNow = 1e9
        }
        function cleanup() { pressGuard.frozenNow = NaN }
        // Past the platform's double-click interval: a new press.
        function later(ms) { pressGuard.frozenNow += (ms === undefined ? Qt.styleHints.mouseDoubleClickInterval : ms) }
        function calls() { return fake.calls(call).map(function(c) { return c.name + "(" + c.args.join(",") + ")" }) }

        function test_chip_clicks_hold_then_toggle() {
            const p = createTemporaryObject(comp, harness)
            mouseClick(findChild(p, "chip_int"))
            fake.set(call, "disposition", "int")
            later()
            mouseClick(findChild(p, "chip_int"))        // selected: clears
            compare(calls(), ["holdWrapup()", "setDisposition(int)", "holdWrapup()", "setDisposition()"])
        }

        // The second press of a double-click, or of Space pressed twice, is
        // the same gesture as the first: the chip it picked stays picked.
        // A press after the double-click interval clears it.
        function test_second_press_keeps_the_pick_data() {
            const interval = Qt.styleHints.mouseDoubleClickInterval
            return [
                { tag: "double-click on a disposition", chip: "chip_int", prop: "disposition", key: "int", after: 120 },
                { tag: "Space twice on a disposition", chip: "chip_int", prop: "disposition", key: "int", after: 120, space: true },
                { tag: "a slow double-click", chip: "chip_int", prop: "disposition", key: "int", after: interval - 1 },
                { tag: "a new press", chip: "chip_int", prop: "disposition", key: "int", after: interval, clears: true },
                { tag: "double-click on a sub-disposition", chip: "sub_warm", prop: "dispositionSub", key: "warm", after: 120 },
                { tag: "Space twice on a sub-disposition", chip: "sub_warm", prop: "dispositionSub", key: "warm", after: 200, space: true },
            ]
        }
        function test_second_press_keeps_the_pick(d) {
            const p = createTemporaryObject(comp, harness)
            if (d.prop === "dispositionSub")
                fake.set(call, "disposition", "int")
            const chip = findChild(p, d.chip)
            const setter = d.prop === "disposition" ? "setDisposition" : "setDispositionSub"
            const press = function() {
                if (d.space) {
                    chip.forceActiveFocus(Qt.TabFocusReason)
                    keyClick(Qt.Key_Space)
                } else {
                    mouseClick(chip)
                }
            }
            press()
            fake.set(call, d.prop, d.key)
            later(d.after)
            press()
            compare(fake.allArgs(call, setter), d.clears ? [[d.key], [""]] : [[d.key]])
        }

        function test_clear_does_not_hold() {
            const p = createTemporaryObject(comp, harness)
            verify(!findChild(p, "clearBtn").visible)
            fake.set(call, "disposition", "cb")
            mouseClick(findChild(p, "clearBtn"))
            compare(calls(), ["setDisposition()"])
        }

        function test_sub_options_follow_disposition() {
            const p = createTemporaryObject(comp, harness)
            verify(!findChild(p, "subSection").visible)
            fake.set(call, "disposition", "int")
            verify(findChild(p, "subSection").visible)
            compare(p.subOptions.map(function(o) { return o.key }), ["hot", "warm"])
            mouseClick(findChild(p, "sub_warm"))
            fake.set(call, "dispositionSub", "warm")
            later()
            mouseClick(findChild(p, "sub_warm"))
            compare(calls(), ["holdWrapup()", "setDispositionSub(warm)", "holdWrapup()", "setDispositionSub()"])
            fake.set(call, "disposition", "cb")
            verify(!findChild(p, "subSection").visible)
            fake.set(call, "disposition", "gone")     // not in the catalogue
            verify(!findChild(p, "subSection").visible)
            verify(findChild(p, "clearBtn").visible)
        }

        function test_text_colour_from_luminance() {
            const p = createTemporaryObject(comp, harness)
            compare(String(findChild(p, "chip_int").inkOnAccent), "#1a1a1a")
            compare(String(findChild(p, "chip_cb").inkOnAccent), "#ffffff")
            compare(String(findChild(p, "chip_no").accent), String(Theme.textDim))
            // "auto" marks the default entry while it is not selected.
            verify(findChild(findChild(p, "chip_cb"), "autoTag").visible)
            verify(!findChild(findChild(p, "chip_int"), "autoTag").visible)
            fake.set(call, "disposition", "cb")
            verify(!findChild(findChild(p, "chip_cb"), "autoTag").visible)
            compare(String(findChild(findChild(p, "chip_cb"), "chipLabel").color), "#ffffff")
        }

        function chipNames(p) {
            const f = p.Window.activeFocusItem
            return f ? f.objectName : "nothing"
        }

        // The chips are one Tab stop, at the chosen chip or else the first;
        // the sub-disposition chips are another.
        function test_tab_enters_each_group_at_its_stop_data() {
            return [
                { tag: "nothing chosen", disposition: "", sub: "", back: ["chip_int", "noteField"] },
                { tag: "a chip chosen", disposition: "cb", sub: "", back: ["chip_cb", "clearBtn", "noteField"] },
                { tag: "with sub-dispositions", disposition: "int", sub: "",
                  back: ["sub_hot", "chip_int", "clearBtn", "noteField"] },
                { tag: "a sub chosen", disposition: "int", sub: "warm",
                  back: ["sub_warm", "chip_int", "clearBtn", "noteField"] },
            ]
        }
        function test_tab_enters_each_group_at_its_stop(d) {
            const p = createTemporaryObject(comp, harness)
            fake.update(call, { disposition: d.disposition, dispositionSub: d.sub })
            findChild(p, "noteField").forceActiveFocus()
            const went = []
            for (let i = 0; i < d.back.length; ++i) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                went.push(chipNames(p))
            }
            compare(went, d.back)
            // And forward again over the same stops.
            const forward = []
            for (let i = 0; i < d.back.length - 1; ++i) {
                keyClick(Qt.Key_Tab)
                forward.push(chipNames(p))
            }
            compare(forward, d.back.slice(0, -1).reverse())
            // Moving the focus tags nothing.
            compare(fake.count(call, "setDisposition") + fake.count(call, "setDispositionSub"), 0)
        }

        // Left and Right walk the chips in reading order, Up and Down keep
        // the column; at an edge the focus stays.
        function test_arrows_move_between_chips_data() {
            return [
                { tag: "right", from: "int", key: Qt.Key_Right, to: "cb" },
                { tag: "right into the next row", from: "cb", key: Qt.Key_Right, to: "no" },
                { tag: "right at the end", from: "no", key: Qt.Key_Right, to: "no" },
                { tag: "left", from: "no", key: Qt.Key_Left, to: "cb" },
                { tag: "left at the start", from: "int", key: Qt.Key_Left, to: "int" },
                { tag: "down", from: "int", key: Qt.Key_Down, to: "no" },
                { tag: "down with no chip below", from: "cb", key: Qt.Key_Down, to: "cb" },
                { tag: "up", from: "no", key: Qt.Key_Up, to: "int" },
                { tag: "up at the top", from: "cb", key: Qt.Key_Up, to: "cb" },
            ]
        }
        function test_arrows_move_between_chips(d) {
            const p = createTemporaryObject(comp, harness)
            const from = findChild(p, "chip_" + d.from)
            from.forceActiveFocus(Qt.TabFocusReason)
            keyClick(d.key)
            verify(findChild(p, "chip_" + d.to).activeFocus, "focus on " + chipNames(p))
            // The ring of the other groups marks the focused chip only.
            verify(findChild(findChild(p, "chip_" + d.to), "focusRing").visible)
            compare(findChild(from, "focusRing").visible, d.from === d.to)
            compare(fake.calls(call).length, 0)
        }

        // Space, Return and Enter pick exactly as a click does; on the chosen
        // chip they clear it.
        function test_keys_pick_as_a_click_data() {
            return [ { tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return },
                     { tag: "enter", key: Qt.Key_Enter } ]
        }
        function test_keys_pick_as_a_click(d) {
            const p = createTemporaryObject(comp, harness)
            findChild(p, "chip_int").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Right)
            keyClick(d.key)
            compare(calls(), ["holdWrapup()", "setDisposition(cb)"])
            fake.set(call, "disposition", "cb")
            later()
            keyClick(d.key)
            fake.set(call, "disposition", "int")
            // The sub-disposition chips: their own stop, the same keys.
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Tab)
            verify(findChild(p, "sub_hot").activeFocus, "focus on " + chipNames(p))
            keyClick(Qt.Key_Right)
            keyClick(d.key)
            fake.set(call, "dispositionSub", "warm")
            later()
            keyClick(d.key)
            compare(calls(), ["holdWrapup()", "setDisposition(cb)", "holdWrapup()", "setDisposition()",
                              "holdWrapup()", "setDispositionSub(warm)", "holdWrapup()", "setDispositionSub()"])
        }

        // The radio group as a screen reader hears it.
        function test_chips_read_as_radio_buttons() {
            const p = createTemporaryObject(comp, harness)
            fake.update(call, { disposition: "int", dispositionSub: "hot" })
            for (const n of ["chip_int", "chip_cb", "sub_hot", "sub_warm"]) {
                const c = findChild(p, n)
                compare(c.Accessible.role, Accessible.RadioButton, n)
                compare(c.Accessible.checked, n === "chip_int" || n === "sub_hot", n)
            }
            compare(findChild(p, "chip_cb").Accessible.name, "Call back")
        }

        // Clear by keyboard goes away with the disposition: the focus moves
        // to the chips instead of to nothing.
        function test_clear_by_key_leaves_the_focus_on_the_chips() {
            const p = createTemporaryObject(comp, harness)
            fake.set(call, "disposition", "cb")
            findChild(p, "clearBtn").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(calls(), ["setDisposition()"])
            fake.set(call, "disposition", "")
            verify(findChild(p, "chip_int").activeFocus, "focus on " + chipNames(p))
        }

        // Picking shows Clear in the header row: the chips below stay where
        // the pointer found them, for the first pick and for a clear.
        function test_picking_moves_no_chip() {
            const p = createTemporaryObject(comp, harness)
            waitForRendering(p)
            const chip = findChild(p, "chip_no")
            const before = chip.mapToItem(p, 0, 0)
            fake.set(call, "disposition", "cb")
            verify(findChild(p, "clearBtn").visible)
            waitForRendering(p)
            compare(chip.mapToItem(p, 0, 0).y, before.y)
            fake.set(call, "disposition", "int")            // sub-dispositions show below
            waitForRendering(p)
            compare(chip.mapToItem(p, 0, 0).y, before.y)
            fake.set(call, "disposition", "")
            waitForRendering(p)
            compare(chip.mapToItem(p, 0, 0).y, before.y)
            compare(chip.mapToItem(p, 0, 0).x, before.x)
        }

        function test_note_hold_and_return() {
            const p = createTemporaryObject(comp, harness)
            const note = findChild(p, "noteField")
            mouseClick(note)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            verify(!note.activeFocus)
            compare(calls(), ["holdWrapup()", "setDispositionNote(a)"])
        }

        // The sub-dispositions show in room kept for them under the chips,
        // as tall as the entry that needs the most at this width: picking a
        // disposition (with or without them), another, or clearing it moves
        // neither the note nor the end of the picker, and picking a
        // sub-disposition (its label turns bold) sends no chip onto another
        // line. A catalogue without any keeps no room.
        readonly property var wide: [
            { key: "int", label: "Interested", color: "#60a5fa", icon: "", isDefault: false,
              children: [{ key: "hot", label: "Hot" }, { key: "warm", label: "Warm" }] },
            { key: "many", label: "Call back", color: "#22c55e", icon: "", isDefault: false,
              children: [{ key: "m1", label: "Tomorrow morning" }, { key: "m2", label: "Tomorrow afternoon" },
                         { key: "m3", label: "Next week, same time" }, { key: "m4", label: "After the holidays" },
                         { key: "m5", label: "When the customer calls" }, { key: "m6", label: "Ask a colleague" }] },
            { key: "no", label: "Not now", color: "", icon: "", isDefault: false }
        ]
        function test_room_kept_for_the_sub_dispositions_data() {
            return [
                { tag: "460 px", width: 460 },
                { tag: "220 px", width: 220 },
            ]
        }
        function test_room_kept_for_the_sub_dispositions(d) {
            fake.set(dialer, "dispositions", wide)
            const p = createTemporaryObject(comp, harness, { width: d.width })
            const note = findChild(p, "noteField")
            const subs = findChild(p, "subSection")
            waitForRendering(p)
            const noteAt = note.mapToItem(p, 0, 0).y
            const end = p.implicitHeight
            verify(findChild(p, "subRoom").height > 0)
            for (const key of ["int", "many", "no", "", "many"]) {
                fake.set(call, "disposition", key)
                waitForRendering(p)
                compare(note.mapToItem(p, 0, 0).y, noteAt, "the note stays with '" + key + "' picked")
                compare(p.implicitHeight, end)
                if (subs.visible)
                    verify(subs.mapToItem(p, 0, subs.height).y <= noteAt - p.spacing + 0.5, "the sub-dispositions above the note")
            }
            compare(subs.visible, true)
            const where = function () {
                return ["m1", "m2", "m3", "m4", "m5", "m6"].map(function (k) {
                    const c = findChild(p, "sub_" + k)
                    const at = c.mapToItem(p, 0, 0)
                    return at.x + "," + at.y + "," + c.width
                })
            }
            const before = where()
            verify(findChild(p, "sub_m6").mapToItem(p, 0, 0).y > findChild(p, "sub_m1").mapToItem(p, 0, 0).y,
                   "more than one line")
            for (const k of ["m1", "m3", "m6"]) {
                fake.set(call, "dispositionSub", k)
                waitForRendering(p)
                compare(where(), before, "no sub chip moves with " + k + " picked")
            }

            fake.set(dialer, "dispositions", [{ key: "x", label: "X", color: "", icon: "", isDefault: false, children: [] }])
            waitForRendering(p)
            verify(!findChild(p, "subRoom").visible)
            const grid = findChild(p, "chipGrid")
            compare(note.mapToItem(p, 0, 0).y, grid.mapToItem(p, 0, grid.height).y + p.spacing)
        }

        // From 600 px on the sub-dispositions' room and the note stand
        // beside the chips, level with them (the first sub chips with the
        // first disposition chips, the note with them when no entry has
        // any); narrower, under them. Either way a pick moves neither the
        // chips nor the note, and the picker keeps its height.
        function test_side_by_side_from_600_px_data() {
            return [
                { tag: "740 px", width: 740, side: true, subs: true },
                { tag: "740 px, no sub-dispositions", width: 740, side: true, subs: false },
                { tag: "600 px", width: 600, side: true, subs: true },
                { tag: "599 px", width: 599, side: false, subs: true },
            ]
        }
        function test_side_by_side_from_600_px(d) {
            if (d.subs)
                fake.set(dialer, "dispositions", wide)
            else
                fake.set(dialer, "dispositions", [{ key: "int", label: "Interested", color: "", icon: "", isDefault: false },
                                                  { key: "no", label: "Not now", color: "", icon: "", isDefault: false }])
            const p = createTemporaryObject(comp, harness, { width: d.width })
            const note = findChild(p, "noteField")
            const grid = findChild(p, "chipGrid")
            const first = findChild(p, "chip_int")
            waitForRendering(p)
            const at = function (item) { const q = item.mapToItem(p, 0, 0); return [q.x, q.y, item.width] }
            const noteAt = at(note), chipAt = at(first), end = p.implicitHeight
            const gridRight = grid.mapToItem(p, grid.width, 0).x
            if (d.side) {
                verify(noteAt[0] >= gridRight + 8, "the note beside the chips: " + noteAt + " / " + gridRight)
                compare(noteAt[0] + noteAt[2], p.width)
                if (!d.subs)
                    compare(noteAt[1], chipAt[1])
                else
                    verify(noteAt[1] > chipAt[1])
                verify(gridRight - first.mapToItem(p, 0, 0).x >= 2 * 150, "two columns of chips")
            } else {
                compare(noteAt[0], 0)
                verify(noteAt[1] >= grid.mapToItem(p, 0, grid.height).y + p.spacing)
            }
            for (const key of d.subs ? ["int", "many", "no", ""] : ["int", "no", ""]) {
                fake.set(call, "disposition", key)
                waitForRendering(p)
                compare(at(note), noteAt, "the note with '" + key + "' picked")
                compare(at(first), chipAt, "the chips with '" + key + "' picked")
                compare(p.implicitHeight, end)
                if (key === "many" && d.side) {
                    const sub = findChild(p, "sub_m1")
                    const subAt = sub.mapToItem(p, 0, 0)
                    compare(subAt.y, chipAt[1], "the sub chips level with the chips")
                    verify(subAt.x >= gridRight, "beside the chips")
                    verify(findChild(p, "sub_m6").mapToItem(p, 0, 28).y <= noteAt[1] - p.spacing + 0.5,
                           "the sub-dispositions above the note")
                }
            }
        }

        // In a scrolling view (the host says which part of the picker is in
        // sight), side by side, the sub-dispositions and the note stand at
        // the top of the part in sight while they fit in it, between the
        // picker's top and its bottom, so a chip picked low in a long list
        // has them beside it; the chips never move. Where they do not fit
        // the part in sight, or under the chips in a narrow picker, they
        // stay where they stand without a view. What a pick brings (its
        // sub-disposition chips' room and the note, or the note alone) is
        // `pickedArea`.
        readonly property var longWide: wide.concat([0, 1, 2, 3, 4, 5, 6, 7].map(function (i) {
            return { key: "x" + i, label: "Extra " + i, color: "", icon: "", isDefault: false }
        }))
        function test_beside_the_chips_in_the_part_in_sight_data() {
            return [
                { tag: "no view", width: 740, top: 0, height: -1, at: "rest" },
                { tag: "view at the top", width: 740, top: 0, height: 260, at: "rest" },
                { tag: "view scrolled down", width: 740, top: 30, height: 260, at: "viewTop" },
                { tag: "view above the picker", width: 740, top: -40, height: 260, at: "rest" },
                { tag: "view past the bottom", width: 740, top: 250, height: 260, at: "bottom" },
                { tag: "view lower than them", width: 740, top: 30, height: 200, at: "rest", lower: true },
                { tag: "narrow", width: 599, top: 60, height: 400, at: "rest" },
            ]
        }
        function test_beside_the_chips_in_the_part_in_sight(d) {
            fake.set(dialer, "dispositions", longWide)
            fake.set(call, "disposition", "many")
            const p = createTemporaryObject(comp, harness, { width: d.width })
            const pane = findChild(p, "detailPane")
            const note = findChild(p, "noteField")
            const last = findChild(p, "chip_x7")
            waitForRendering(p)
            const y = function (item) { return item.mapToItem(p, 0, 0).y }
            const rest = y(pane), chipAt = y(last)
            if (d.width >= 600 && d.height > 0)
                compare(pane.implicitHeight > d.height, !!d.lower, "taller than the part in sight")
            p.viewHeight = d.height
            p.viewTop = d.top
            waitForRendering(p)
            const want = d.at === "viewTop" ? d.top
                       : d.at === "bottom" ? p.implicitHeight - pane.implicitHeight : rest
            compare(y(pane), want)
            compare(y(last), chipAt, "the chips stay")
            if (d.at === "viewTop") {
                verify(y(pane) + pane.height <= d.top + d.height, "whole in the part in sight")
                verify(p.implicitHeight - pane.height > d.top, "as far down as the picker reaches")
            }

            // What the pick brought: the sub-disposition chips' room, then
            // the note.
            const area = findChild(p, "pickedArea")
            const room = findChild(p, "subRoom")
            compare(area.y, y(findChild(p, "sub_m1")))
            compare(area.y + area.height, y(note) + note.height)
            compare(area.y + p.pickedSubsHeight, y(room) + room.height)
            verify(y(findChild(p, "sub_m6")) + 28 <= area.y + p.pickedSubsHeight)
            // A shorter list: its chips end above the room's foot, and so
            // does the upper part of what the pick brought.
            fake.set(call, "disposition", "int")
            waitForRendering(p)
            compare(area.y, y(findChild(p, "sub_hot")))
            compare(area.y + p.pickedSubsHeight, y(findChild(p, "sub_warm")) + 28)
            verify(area.y + p.pickedSubsHeight < y(room) + room.height - 28, "above the room's foot")
            fake.set(call, "disposition", "no")
            compare(area.y, y(note))
            compare(area.height, note.height)
            compare(p.pickedSubsHeight, 0)
        }

        // The second press of a double-click belongs to the chip that took
        // the first: when the chips moved between the two presses and
        // another lies under the pointer, it picks nothing there. A press
        // after the double-click interval, or with the pointer moved beyond
        // the double-click distance, is a press of its own.
        function test_second_press_on_another_chip_data() {
            const interval = Qt.styleHints.mouseDoubleClickInterval
            return [
                { tag: "a double-click", after: 120, picks: false },
                { tag: "a slow double-click", after: interval - 1, picks: false },
                { tag: "after the interval", after: interval, picks: true },
                { tag: "the pointer moved", after: 120, dx: Qt.styleHints.mouseDoubleClickDistance + 4, picks: true },
                { tag: "a sub-disposition", after: 120, sub: true, picks: false },
            ]
        }
        function test_second_press_on_another_chip(d) {
            fake.set(dialer, "dispositions", wide)
            if (d.sub)
                fake.set(call, "disposition", "many")
            const p = createTemporaryObject(comp, harness)
            waitForRendering(p)
            const first = findChild(p, d.sub ? "sub_m1" : "chip_int")
            const second = findChild(p, d.sub ? "sub_m2" : "chip_no")
            const at = first.mapToItem(harness, 12, first.height - 5)
            mouseClick(harness, at.x, at.y)
            const setter = d.sub ? "setDispositionSub" : "setDisposition"
            const firstKey = d.sub ? "m1" : "int", secondKey = d.sub ? "m2" : "no"
            fake.set(call, d.sub ? "dispositionSub" : "disposition", firstKey)
            // The chips move by themselves: the other one under the pointer.
            const shift = second.mapToItem(harness, 0, 0)
            const from = first.mapToItem(harness, 0, 0)
            p.x -= shift.x - from.x
            p.y -= shift.y - from.y
            waitForRendering(p)
            verify(second.contains(second.mapFromItem(harness, at.x, at.y)))
            later(d.after)
            mouseClick(harness, at.x + (d.dx || 0), at.y)
            compare(fake.allArgs(call, setter), d.picks ? [[firstKey], [secondKey]] : [[firstKey]])
        }

        // A click in the picker that hits none of its controls, then text
        // typed: it goes into the note (which takes the keys), not nowhere.
        // Typed with the keys on a chip, letters stay out of the note.
        function test_text_typed_after_a_click_on_nothing_goes_to_the_note() {
            const p = createTemporaryObject(comp, harness)
            waitForRendering(p)
            const note = findChild(p, "noteField")
            const header = findChild(p, "headerRow")
            mouseClick(header, header.width / 2, header.height / 2)
            keyClick(Qt.Key_O)
            keyClick(Qt.Key_K)
            verify(note.activeFocus)
            compare(note.text, "ok")
            compare(fake.count(call, "setDisposition"), 0)
            keyClick(Qt.Key_Return)
            compare(fake.args(call, "setDispositionNote"), ["ok"])

            const chip = findChild(p, "chip_cb")
            chip.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_X)
            verify(chip.activeFocus)
            compare(note.text, "ok")
        }
    }
}
