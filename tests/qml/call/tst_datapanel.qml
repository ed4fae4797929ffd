import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 800
    height: 700

    Component { id: comp; DataCollectionPanel { width: 560; height: 660 } }

    TestCase {
        name: "DataCollectionPanel"
        when: windowShown

        function init() { fake.reset() }
        function cleanup() {
            Theme.dark = false
            pressGuard.frozenNow = NaN
            pressGuard.reset()
        }
        function later(ms) { pressGuard.frozenNow += ms }
        function f(key, type, value, custom) {
            return { key: key, type: type, description: "", value: value, custom: !!custom }
        }
        function block(p, key) { return findChild(p, "field_" + key) }
        function names() { return fake.calls(call).map(function(c) { return c.name }) }

        function test_save_states_data() {
            return [
                { tag: "no fields", fields: [], saved: false, enabled: false, label: "Save", bg: "card" },
                { tag: "no fields, light", fields: [], saved: false, enabled: false, label: "Save", bg: "cardAlt", light: true },
                { tag: "unsaved", fields: [{ key: "a", type: "", value: "" }], saved: false, enabled: true, label: "Save", bg: "brand" },
                { tag: "saved", fields: [{ key: "a", type: "", value: "" }], saved: true, enabled: true, label: "Saved", bg: "green" },
                { tag: "saved, empty", fields: [], saved: true, enabled: false, label: "Saved", bg: "green" },
            ]
        }
        function test_save_states(d) {
            Theme.dark = !d.light
            fake.update(call, { dataFields: d.fields, dataSaved: d.saved })
            const p = createTemporaryObject(comp, harness)
            const b = findChild(p, "saveBtn")
            compare(b.enabled, d.enabled)
            compare(b.label, d.label)
            compare(String(findChild(p, "saveBg").color), String(Theme[d.bg]))
            compare(b.opacity, d.enabled ? 1 : 0.5)
            compare(findChild(p, "emptyState").visible, d.fields.length === 0)
            if (d.enabled) {
                mouseClick(b)
                compare(names(), ["saveCollectedData"])
            }
        }

        function test_focus_first_entry_skips_booleans_and_filled() {
            fake.set(call, "dataFields", [f("ok", "boolean", ""), f("name", "string", " "), f("city", "string", ""),
                                          f("age", "integer", "")])
            const p = createTemporaryObject(comp, harness)
            p.focusFirstEntry()
            verify(block(p, "city").valueInput.activeFocus)
            compare(names(), ["holdWrapup"])
            compare(block(p, "age").valueInput.placeholderText, "Enter a number")

            fake.set(call, "dataFields", [f("ok", "boolean", ""), f("name", "string", "x")])
            p.focusFirstEntry()
            verify(findChild(p, "newKey").activeFocus)
        }

        function test_return_commits_then_saves() {
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness)
            const box = block(p, "name").valueInput
            box.forceActiveFocus()
            keyClick(Qt.Key_A)
            fake.clearCalls()
            keyClick(Qt.Key_Return)
            compare(fake.calls(call).map(function(c) { return c.name + "(" + c.args.join(",") + ")" }),
                    ["setDataValue(name,a)", "saveCollectedData()"])
            verify(!box.activeFocus)
        }

        function test_chip_toggle() {
            fake.set(call, "dataFields", [f("ok", "boolean", "true")])
            const p = createTemporaryObject(comp, harness)
            verify(!block(p, "ok").valueInput.visible)
            mouseClick(findChild(p, "chip_true"))       // selected: clears
            mouseClick(findChild(p, "chip_false"))
            compare(fake.allArgs(call, "setDataValue"), [["ok", ""], ["ok", "false"]])
            compare(fake.count(call, "holdWrapup"), 0)
        }

        function test_add_field_trims_and_refuses_blanks() {
            const p = createTemporaryObject(comp, harness)
            const key = findChild(p, "newKey"), add = findChild(p, "addFieldBtn")
            key.text = "   "
            verify(!add.enabled)
            key.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "addDataField"), 0)
            compare(key.text, "   ")
            key.text = "  interested "
            keyClick(Qt.Key_Return)
            key.text = " city"
            mouseClick(add)
            compare(fake.allArgs(call, "addDataField"), [["interested"], ["city"]])
            compare(key.text, "")
        }

        // The field the agent adds takes the keys and comes into sight, so
        // the value typed next is its own: with the box's Return or the add
        // button, below fields that fill the body, and with a name the call
        // already has (that field). The engine hands the new list over as
        // it does, or a moment later.
        function test_an_added_field_takes_what_is_typed_next_data() {
            return [
                { tag: "Return", by: "return", key: "city" },
                { tag: "add button", by: "click", key: "city" },
                { tag: "add button, list a frame later", by: "click", key: "city", late: true },
                { tag: "a name the call has", by: "return", key: "plan", existing: true },
            ]
        }
        function test_an_added_field_takes_what_is_typed_next(d) {
            pressGuard.frozenNow = 1e9
            const before = [f("name", "string", ""), f("plan", "string", ""), f("email", "string", ""),
                            f("phone", "string", ""), f("notes", "string", "")]
            fake.set(call, "dataFields", before)
            const p = createTemporaryObject(comp, harness, { height: 320 })
            const flick = findChild(p, "bodyFlick")
            const key = findChild(p, "newKey")
            waitForRendering(p)
            verify(flick.contentHeight > flick.height + 200, "the fields fill the body")
            key.forceActiveFocus(Qt.TabFocusReason)
            key.text = d.key
            if (d.by === "return")
                keyClick(Qt.Key_Return)
            else
                mouseClick(findChild(p, "addFieldBtn"))
            compare(fake.allArgs(call, "addDataField"), [[d.key]])
            compare(key.text, "")
            if (d.late)
                waitForRendering(p)
            if (!d.existing)
                fake.set(call, "dataFields", before.concat([f(d.key, "string", "", true)]))
            const box = block(p, d.key).valueInput
            verify(box.activeFocus, "the field's value box has the keys")
            waitForRendering(p)
            verify(inSight(p, block(p, d.key)), "the field in sight")
            if (!d.existing)
                verify(flick.contentY > 0, "the body scrolled down to it")
            fake.clearCalls()
            later(120)
            for (const k of [Qt.Key_P, Qt.Key_U, Qt.Key_N, Qt.Key_E])
                keyClick(k)
            compare(box.text, "pune")
            compare(key.text, "", "nothing typed as another field's name")
            later(1000)
            keyClick(Qt.Key_Return)
            compare(fake.allArgs(call, "setDataValue"), [[d.key, "pune"]])
        }

        function test_custom_and_schema_fields() {
            fake.set(call, "dataFields", [f("plan", "string", "", false), f("mine", "string", "", true), f("pk", "", "v", false)])
            const p = createTemporaryObject(comp, harness)
            verify(!findChild(block(p, "plan"), "removeBtn").visible)
            verify(findChild(block(p, "mine"), "removeBtn").visible)
            verify(!findChild(block(p, "pk"), "typeTag").visible)
            compare(block(p, "pk").valueInput.text, "v")
            mouseClick(findChild(block(p, "mine"), "removeBtn"))
            compare(fake.args(call, "removeDataField"), ["mine"])
        }

        function test_typing_survives_a_replaced_list() {
            fake.set(call, "dataFields", [f("name", "string", ""), f("city", "string", "")])
            const p = createTemporaryObject(comp, harness)
            const nameBlock = block(p, "name")
            nameBlock.valueInput.forceActiveFocus()
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_O)
            // Another value arrives: a new list of the same fields.
            fake.set(call, "dataFields", [f("name", "string", "b"), f("city", "string", "Pune")])
            compare(block(p, "name"), nameBlock)
            verify(nameBlock.valueInput.activeFocus)
            compare(nameBlock.valueInput.text, "bo")
            compare(block(p, "city").valueInput.text, "Pune")
        }

        // Blocks stand for keys: fields added or removed around a block leave
        // it, its focus and its unsaved text alone.
        function test_blocks_survive_fields_added_and_removed_around_them() {
            fake.set(call, "dataFields", [f("name", "string", ""), f("city", "string", ""), f("plan", "string", "")])
            const p = createTemporaryObject(comp, harness)
            const nameBlock = block(p, "name"), cityBlock = block(p, "city")
            cityBlock.valueInput.forceActiveFocus()
            keyClick(Qt.Key_P)
            keyClick(Qt.Key_U)
            fake.set(call, "dataFields", [f("email", "string", "", true), f("name", "string", "Ravi"), f("city", "string", "")])
            compare(block(p, "city"), cityBlock)
            compare(block(p, "name"), nameBlock)
            verify(cityBlock.valueInput.activeFocus)
            compare(cityBlock.valueInput.text, "pu")
            compare(nameBlock.valueInput.text, "Ravi")
            verify(block(p, "plan") === null)
            // The blocks stand in the list's order.
            tryVerify(function() { return block(p, "email").y < nameBlock.y && nameBlock.y < cityBlock.y })

            fake.set(call, "dataFields", [f("city", "string", "")])
            compare(block(p, "city"), cityBlock)
            verify(cityBlock.valueInput.activeFocus)
            compare(cityBlock.valueInput.text, "pu")
        }

        // --- the prospect section ---------------------------------------------
        function prospect(props) {
            fake.update(call, Object.assign({ hasProspect: true, prospectId: "p1", prospectName: "Meera Iyer",
                                              prospectPhone: "+919800000001", prospectGroup: "Renewals",
                                              prospectData: [{ key: "plan_type", value: "gold" }] }, props || {}))
        }
        function prow(p, key) { return findChild(p, "prow_" + key) }

        function test_prospect_fallbacks() {
            const p = createTemporaryObject(comp, harness)
            verify(!findChild(p, "prospectSection").visible)

            prospect({ prospectName: "", prospectPhone: "", prospectGroup: "", prospectData: [] })
            verify(findChild(p, "prospectSection").visible)
            compare(findChild(p, "prospectName").text, "Unknown")
            verify(!findChild(p, "prospectPhone").visible)
            verify(!findChild(p, "prospectGroup").visible)
            compare(findChild(p, "prospectRepeater").count, 0)
            verify(findChild(p, "pSaveBtn").visible)
            verify(findChild(p, "pNewKey").visible)

            prospect()
            compare(findChild(p, "prospectName").text, "Meera Iyer")
            verify(findChild(p, "prospectPhone").visible)
            verify(findChild(p, "prospectGroup").visible)
            compare(findChild(prow(p, "plan_type"), "pKey").text, "Plan Type")
            compare(findChild(prow(p, "plan_type"), "pValue").text, "gold")
        }

        function test_prospect_save_states_data() {
            return [
                { tag: "no prospect id", id: "", st: "", enabled: false, opacity: 0.5, label: "Save", icon: "save", bg: "idle" },
                { tag: "ready", id: "p1", st: "", enabled: true, opacity: 1, label: "Save", icon: "save", bg: "brand", hoverBg: "brandDark" },
                { tag: "saving", id: "p1", st: "saving", enabled: false, opacity: 1, label: "Saving…", icon: "save", bg: "idle" },
                { tag: "saved", id: "p1", st: "saved", enabled: true, opacity: 1, label: "Saved", icon: "check", bg: "green", hoverBg: "green" },
                { tag: "failed", id: "p1", st: "failed", enabled: true, opacity: 1, label: "Failed", icon: "x", bg: "red", hoverBg: "red" },
            ]
        }
        function test_prospect_save_states(d) {
            prospect({ prospectId: d.id, prospectSaveStatus: d.st })
            const p = createTemporaryObject(comp, harness)
            const b = findChild(p, "pSaveBtn"), bg = findChild(p, "pSaveBg")
            const colour = function(name) { return name === "idle" ? p.idleFill : Theme[name] }
            compare(b.enabled, d.enabled)
            compare(b.opacity, d.opacity)
            compare(b.label, d.label)
            compare(findChild(p, "pSaveIcon").name, d.icon)
            verify(Qt.colorEqual(bg.color, colour(d.bg)), String(bg.color))
            mouseMove(b)
            if (d.hoverBg)
                tryVerify(function() { return Qt.colorEqual(bg.color, colour(d.hoverBg)) })
            mouseClick(b)
            compare(fake.count(call, "saveProspectData"), d.enabled ? 1 : 0)
        }

        function test_prospect_edits_use_raw_keys() {
            prospect({ prospectData: [{ key: "plan_type", value: "gold" }, { key: "city", value: "Pune" }] })
            const p = createTemporaryObject(comp, harness)
            const box = findChild(prow(p, "plan_type"), "pValue")
            box.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_X)
            findChild(p, "pNewKey").forceActiveFocus()   // leaving the box sends its text
            mouseClick(findChild(prow(p, "city"), "pRemove"))
            compare(names(), ["setProspectField", "removeProspectField"])
            compare(fake.args(call, "setProspectField"), ["plan_type", "goldx"])
            compare(fake.args(call, "removeProspectField"), ["city"])
        }

        function test_prospect_add_entry() {
            prospect({ prospectData: [] })
            const p = createTemporaryObject(comp, harness)
            const key = findChild(p, "pNewKey"), val = findChild(p, "pNewVal"), add = findChild(p, "pAddBtn")
            key.text = "  "
            val.text = "gold"
            verify(!add.enabled)
            val.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(fake.count(call, "setProspectField"), 0)
            compare(val.text, "gold")

            key.text = " plan "
            key.forceActiveFocus()
            keyClick(Qt.Key_Return)                      // Return in the key box does nothing
            compare(fake.count(call, "setProspectField"), 0)
            val.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(key.text, "")
            compare(val.text, "")
            key.text = "note"
            mouseClick(add)                              // an empty value is stored too
            compare(fake.allArgs(call, "setProspectField"), [["plan", "gold"], ["note", ""]])
            compare(key.text, "")
            compare(val.text, "")
            compare(fake.count(call, "holdWrapup"), 0)   // editing the prospect holds nothing
        }

        function test_prospect_rows_survive_pairs_added_and_removed() {
            prospect({ prospectData: [{ key: "a", value: "1" }, { key: "b", value: "2" }] })
            const p = createTemporaryObject(comp, harness)
            const rowB = prow(p, "b")
            const box = findChild(rowB, "pValue")
            box.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_9)
            prospect({ prospectData: [{ key: "b", value: "2" }, { key: "c", value: "3" }] })       // one removed before it
            compare(prow(p, "b"), rowB)
            verify(prow(p, "a") === null)
            prospect({ prospectData: [{ key: "z", value: "0" }, { key: "b", value: "2" }, { key: "c", value: "3" }] })
            compare(prow(p, "b"), rowB)                                                             // one added before it
            verify(box.activeFocus)
            compare(box.text, "29")
            tryVerify(function() { return prow(p, "z").y < rowB.y && rowB.y < prow(p, "c").y })
        }

        function test_pretty_key() {
            const p = createTemporaryObject(comp, harness)
            compare(p.prettyKey(""), "")
            compare(p.prettyKey(undefined), "")
            compare(p.prettyKey("first_name"), "First Name")
            compare(p.prettyKey("lastName"), "LastName")
            compare(p.prettyKey("follow-up"), "Follow-Up")
        }

        // A description with a token longer than the panel (a URL) wraps
        // inside the token instead of running out of the panel.
        function test_long_description_token_stays_in_the_panel() {
            const url = "https://crm.example.com/customers/records/" + "0123456789abcdef".repeat(6)
            fake.set(call, "dataFields", [{ key: "source", type: "string", description: "See " + url, value: "", custom: false }])
            const p = createTemporaryObject(comp, harness)
            const label = findChild(p, "description")
            verify(label.visible)
            waitForRendering(p)
            const right = function() { return label.mapToItem(p, label.contentWidth, 0).x }
            tryVerify(function() { return right() <= p.width - 14 + 0.5 }, 2000,
                      "description ends at " + right() + " of " + p.width)
            verify(label.lineCount > 1)
            compare(label.truncated, false)
        }

        // A catalogue as long as the stand-in backend's: four rows of
        // chips, the first two dispositions with sub-dispositions.
        readonly property var eight: [
            { key: "interested", label: "Interested", color: "#22c55e", icon: "check", isDefault: false,
              children: [{ key: "hot", label: "Hot lead" }, { key: "warm", label: "Warm lead" }] },
            { key: "callback", label: "Callback later", color: "#f59e0b", icon: "clock", isDefault: false,
              children: [{ key: "tomorrow", label: "Tomorrow" }, { key: "next_week", label: "Next week" }] },
            { key: "not_interested", label: "Not interested", color: "#ef4444", icon: "x", isDefault: false },
            { key: "follow_up", label: "Needs follow-up", color: "#a78bfa", icon: "", isDefault: true },
            { key: "no_answer", label: "No answer", color: "#94a3b8", icon: "", isDefault: false },
            { key: "wrong_number", label: "Wrong number", color: "#94a3b8", icon: "", isDefault: false },
            { key: "transferred", label: "Transferred", color: "#60a5fa", icon: "", isDefault: false },
            { key: "do_not_call", label: "Do not call", color: "#ef4444", icon: "", isDefault: false }
        ]

        // Ten dispositions with five sub-dispositions each: the room kept
        // for them takes more than one line at the panel's width.
        function tenByFive() {
            const out = []
            for (let i = 0; i < 10; ++i) {
                const children = []
                for (let j = 0; j < 5; ++j)
                    children.push({ key: "s" + i + "_" + j, label: "Sub-disposition " + i + "." + j })
                out.push({ key: "d" + i, label: "Disposition " + i, color: "#60a5fa", icon: "", isDefault: i === 0,
                           children: children })
            }
            return out
        }

        // Two dispositions, one with more sub-dispositions than a short
        // body shows.
        function manySubs() {
            const children = []
            for (let i = 0; i < 14; ++i)
                children.push({ key: "m" + i, label: "A reason with a longer label " + i })
            return [{ key: "many", label: "Many", color: "", icon: "", isDefault: false, children: children },
                    { key: "none", label: "None", color: "", icon: "", isDefault: false }]
        }

        // Two dispositions, one with two short sub-dispositions and one with
        // so many that their room, kept for the longest list, reaches far
        // below the short list's chips.
        function uneven() {
            const children = []
            for (let i = 0; i < 12; ++i)
                children.push({ key: "l" + i, label: "A reason with a longer label " + i })
            return [{ key: "short", label: "Short", color: "", icon: "", isDefault: false,
                      children: [{ key: "s1", label: "Yes" }, { key: "s2", label: "No" }] },
                    { key: "long", label: "Long", color: "", icon: "", isDefault: false, children: children }]
        }

        // Picking a disposition moves nothing below the chips: its
        // sub-dispositions show in room kept for them, and the note, the
        // divider and the fields stay where the agent saw them. By a click
        // (the pointer on the panel) the body does not scroll either, so the
        // chips stay under the pointer; by a key, with the pointer
        // elsewhere, the body scrolls the least that shows the
        // sub-dispositions and the note, never so far that the chosen chip
        // leaves the top.
        function test_a_pick_moves_nothing_below_the_chips_data() {
            return [
                { tag: "click", by: "click", key: "interested", height: 360, moves: "nothing" },
                { tag: "click, short panel", by: "click", key: "callback", height: 230, moves: "nothing" },
                { tag: "click, ten by five", by: "click", key: "d7", height: 300, ten: true, moves: "nothing" },
                { tag: "click, no sub-dispositions", by: "click", key: "not_interested", height: 360, moves: "nothing" },
                { tag: "space, pointer on the panel", by: "space", key: "callback", height: 360, hover: true, moves: "nothing" },
                { tag: "space", by: "space", key: "callback", height: 360, moves: "picked" },
                { tag: "return", by: "return", key: "callback", height: 360, moves: "picked" },
                { tag: "key, engine a frame later", by: "space", key: "interested", height: 360, late: true, moves: "picked" },
                { tag: "key, no sub-dispositions", by: "space", key: "do_not_call", height: 360, moves: "picked" },
                { tag: "key, too short for both", by: "space", key: "callback", height: 230, moves: "chip" },
                { tag: "key, in view already", by: "space", key: "interested", height: 660, moves: "nothing" },
            ]
        }
        function test_a_pick_moves_nothing_below_the_chips(d) {
            fake.set(dialer, "dispositions", d.ten ? tenByFive() : eight)
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness, { height: d.height })
            const flick = findChild(p, "bodyFlick")
            const subs = findChild(p, "subSection")
            const chip = findChild(p, "chip_" + d.key)
            const note = findChild(p, "noteField")
            const field = block(p, "name")
            waitForRendering(p)
            compare(flick.contentY, 0)
            const top = function (item) { return item.mapToItem(flick.contentItem, 0, 0).y }
            const noteAt = top(note), fieldAt = top(field)
            if (d.by === "click") {
                mouseClick(chip)
            } else {
                if (d.hover)
                    mouseMove(p, p.width / 2, 40)
                else
                    mouseMove(harness, harness.width - 2, harness.height - 2)
                chip.forceActiveFocus(Qt.TabFocusReason)
                keyClick(d.by === "space" ? Qt.Key_Space : Qt.Key_Return)
            }
            compare(fake.args(call, "setDisposition"), [d.key])
            if (d.late) {
                waitForRendering(p)
                compare(flick.contentY, 0, "nothing before the engine holds the choice")
            }
            fake.set(call, "disposition", d.key)
            waitForRendering(p)
            compare(top(note), noteAt, "the note stays")
            compare(top(field), fieldAt, "the fields stay")
            if (d.key !== "not_interested" && d.key !== "do_not_call") {
                verify(subs.visible)
                verify(top(subs) + subs.height <= noteAt, "the sub-dispositions above the note")
            }
            if (d.moves === "nothing") {
                waitForRendering(p)
                compare(flick.contentY, 0)
                return
            }
            // The chosen chip below the disposition's header, which keeps
            // to the top.
            const header = findChild(p, "dispositionPicker").headerHeight
            const want = function () {
                return d.moves === "picked" ? Math.min(top(note) + note.height + 8 - flick.height, top(chip) - 8 - header)
                                            : top(chip) - 8 - header
            }
            tryVerify(function () { return Math.abs(flick.contentY - want()) < 0.5 }, 2000,
                      "the body scrolled to show the " + (d.moves === "picked" ? "sub-dispositions and the note" : "chosen chip at its top"))
            verify(flick.contentY > 0)
            verify(top(chip) >= flick.contentY + header, "the chosen chip in view, below the header")
        }

        // Scrolled down through a long catalogue, the disposition's header
        // keeps to the top of the body's visible part, Clear with it: a
        // pick far down can be cleared where the agent is. It goes no lower
        // than the last row of chips, and over the chips it hides it takes
        // the presses (a chip under it is out of sight).
        function test_clear_stays_in_sight_as_the_chips_scroll() {
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "dispositions", tenByFive())
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const flick = findChild(p, "bodyFlick")
            const clear = findChild(p, "clearBtn")
            const band = findChild(p, "headerBand")
            const last = findChild(p, "chip_d9")
            waitForRendering(p)
            compare(band.stuck, false)
            flick.contentY = last.mapToItem(flick.contentItem, 0, 0).y + last.height + 4 - flick.height
            waitForRendering(p)
            verify(flick.contentY > 40, "scrolled past the header's place")
            mouseClick(last)
            fake.set(call, "disposition", "d9")
            waitForRendering(p)
            verify(band.stuck)
            verify(clear.visible && inSight(p, clear), "Clear in sight")
            const atTop = band.mapToItem(flick, 0, 0).y
            verify(Math.abs(atTop) < 0.5, "the header at the body's top: " + atTop)
            // A press on the header where a chip lies beneath picks nothing.
            const spot = band.mapToItem(p, 20, band.height - 3)
            fake.clearCalls()
            later(1000)
            mouseClick(p, spot.x, spot.y)
            compare(fake.count(call, "setDisposition"), 0)
            later(1000)
            mouseClick(clear)
            compare(fake.args(call, "setDisposition"), [""])
            // At the body's end the header stays above the last row of chips.
            flick.contentY = flick.contentHeight - flick.height
            waitForRendering(p)
            verify(band.mapToItem(p, 0, findChild(p, "headerSlot").height).y
                   <= findChild(p, "chipGrid").mapToItem(p, 0, findChild(p, "chipGrid").height).y + 0.5)
            flick.contentY = 0
            waitForRendering(p)
            compare(band.stuck, false)
            compare(band.mapToItem(p, 0, 0), findChild(p, "headerSlot").mapToItem(p, 0, 0))
        }

        // A chip the keys move to above the part in sight comes into sight
        // below the disposition's header kept at the top, not under it.
        function test_keys_bring_a_chip_below_the_kept_header_data() {
            return [{ tag: "a row above", key: "d4" }, { tag: "the second row", key: "d2" }]
        }
        function test_keys_bring_a_chip_below_the_kept_header(d) {
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "dispositions", tenByFive())
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const flick = findChild(p, "bodyFlick")
            const band = findChild(p, "headerBand")
            const chip = findChild(p, "chip_" + d.key)
            waitForRendering(p)
            flick.contentY = flick.contentHeight - flick.height
            waitForRendering(p)
            verify(band.stuck, "the header kept at the top")
            verify(!inSight(p, chip), "the chip above the part in sight")
            chip.forceActiveFocus(Qt.TabFocusReason)
            waitForRendering(p)
            const chipTop = chip.mapToItem(flick, 0, 0).y
            const headerFoot = band.stuck ? band.mapToItem(flick, 0, band.height).y : 0
            verify(inSight(p, chip) && chipTop >= headerFoot - 0.5,
                   "the chip at " + chipTop + ", below the header's foot at " + headerFoot)
        }

        // A double-click on a chip whose second press lands on another chip
        // (the body scrolled between the two presses) records the first
        // chip's pick only: the second press belongs to the chip that took
        // the first, or to nothing.
        function test_double_click_across_a_scroll_records_the_first_chip() {
            pressGuard.reset()
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "dispositions", eight)
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const flick = findChild(p, "bodyFlick")
            const chip = findChild(p, "chip_callback")
            waitForRendering(p)
            const at = chip.mapToItem(p, chip.width / 2, chip.height - 6)
            mouseClick(p, at.x, at.y)
            fake.set(call, "disposition", "callback")
            flick.contentY = 46          // one row of chips
            waitForRendering(p)
            const below = findChild(p, "chip_follow_up")
            verify(below.contains(below.mapFromItem(p, at.x, at.y)), "the next row's chip under the pointer")
            pressGuard.frozenNow += 120
            mouseClick(p, at.x, at.y)
            compare(fake.allArgs(call, "setDisposition"), [["callback"]])
            pressGuard.frozenNow = NaN
        }

        // Whole inside the body's visible part.
        function inSight(p, item) {
            const flick = findChild(p, "bodyFlick")
            const top = item.mapToItem(flick, 0, 0).y
            return item.visible && top >= -0.5 && top + item.height <= flick.height + 0.5
        }
        // The chosen disposition's sub-dispositions, and the note.
        function brought(p, catalogue, key) {
            const entry = catalogue.find(function (o) { return o.key === key })
            return (entry.children || []).map(function (c) { return findChild(p, "sub_" + c.key) })
                   .concat([findChild(p, "noteField")])
        }
        function pickByClick(p, key) {
            const chip = findChild(p, "chip_" + key)
            mouseClick(chip)
            compare(fake.args(call, "setDisposition"), [key])
            fake.set(call, "disposition", key)      // the engine takes the pick
            waitForRendering(p)
        }

        // What a pick by the pointer brings (the chosen disposition's
        // sub-dispositions and the note) is in the body's visible part, or
        // a cue in the panel's header says where it is; nothing moves with
        // the pick. A click on the cue scrolls the body to it (its top, when
        // the body is too low for all of it) and the cue goes. Side by side,
        // a long catalogue scrolled to its last chips has them beside the
        // chips; narrow, they stand under the chips.
        function test_a_pick_in_sight_or_pointed_to_data() {
            return [
                { tag: "narrow, sub-dispositions below", width: 560, height: 300, pick: "interested",
                  cue: "Sub-dispositions below", text: "Sub-dispositions", icon: "chevron-down" },
                { tag: "narrow, note below", width: 560, height: 300, pick: "do_not_call",
                  cue: "Note below", text: "Note", icon: "chevron-down" },
                { tag: "narrow, in sight", width: 560, height: 660, pick: "interested", cue: "" },
                { tag: "narrow, ten by five, the last chip", width: 560, height: 300, ten: true, pick: "d9",
                  scroll: true, cue: "Sub-dispositions below", text: "Sub-dispositions", icon: "chevron-down" },
                { tag: "beside, ten by five, the first chip", width: 740, height: 400, ten: true, pick: "d0", cue: "" },
                { tag: "beside, ten by five, the last chip", width: 740, height: 400, ten: true, pick: "d9",
                  scroll: true, cue: "" },
                { tag: "beside, too low for them", width: 740, height: 300, ten: true, pick: "d9", scroll: true,
                  cue: "Sub-dispositions above", text: "Sub-dispositions", icon: "chevron-up", tooLow: true },
                { tag: "narrow, too low for them", width: 560, height: 300, many: true, pick: "many",
                  cue: "Sub-dispositions below", text: "Sub-dispositions", icon: "chevron-down", tooLow: true },
                { tag: "narrow, a short list in sight, the note below", width: 560, height: 300, uneven: true,
                  pick: "short", cue: "Note below", text: "Note", icon: "chevron-down", toNote: true },
            ]
        }
        function test_a_pick_in_sight_or_pointed_to(d) {
            pressGuard.frozenNow = 1e9
            const catalogue = d.ten ? tenByFive() : d.many ? manySubs() : d.uneven ? uneven() : eight
            fake.set(dialer, "dispositions", catalogue)
            fake.set(call, "dataFields", [f("name", "string", ""), f("city", "string", "")])
            const p = createTemporaryObject(comp, harness, { width: d.width, height: d.height })
            const flick = findChild(p, "bodyFlick")
            const cue = findChild(p, "pickedCue")
            const save = findChild(p, "saveBtn")
            const chip = findChild(p, "chip_" + d.pick)
            waitForRendering(p)
            if (d.scroll) {
                // The agent scrolls down until the last chip shows whole
                // (not at all where it shows already: the body does not go
                // above its top, and one put there eases back over the
                // frames that follow, which a slow machine still draws
                // when the pick comes).
                if (!inSight(p, chip))
                    flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y + chip.height + 4 - flick.height
                waitForRendering(p)
                verify(inSight(p, chip))
                verify(flick.contentY >= flick.originY && !flick.moving, "the body at rest within its bounds")
            }
            const scrolled = flick.contentY
            const at = function (item) { const q = item.mapToItem(p, 0, 0); return q.x + "," + q.y }
            const chipAt = at(chip), saveAt = at(save), noteAt = at(findChild(p, "noteField"))
            verify(!cue.visible)
            pickByClick(p, d.pick)
            compare(flick.contentY, scrolled, "nothing scrolled")
            compare(at(chip), chipAt, "the chosen chip stays")
            const items = brought(p, catalogue, d.pick)
            if (d.cue === "") {
                compare(at(findChild(p, "noteField")), noteAt, "the note stays")
                verify(!cue.visible, "no cue")
                for (const item of items)
                    verify(inSight(p, item), item.objectName + " in sight")
                return
            }
            verify(cue.visible, "a cue")
            compare(cue.Accessible.name, d.cue)
            compare(findChild(cue, "pickedCueText").text, d.text)
            compare(findChild(cue, "pickedCueText").truncated, false)
            compare(cue.contentItem.children[0].name, d.icon)
            const named = d.text === "Note" ? items.slice(-1) : items.slice(0, -1)
            verify(named.some(function (item) { return !inSight(p, item) }), "the cue names what is out of sight")
            if (d.text === "Note")
                verify(items.slice(0, -1).every(function (item) { return inSight(p, item) }),
                       "the sub-dispositions it does not name are in sight")
            compare(at(save), saveAt, "Save stays")
            verify(cue.mapToItem(p, 0, cue.height).y <= flick.mapToItem(p, 0, 0).y, "the cue above the body")

            later(400)
            mouseClick(cue)
            waitForRendering(p)
            // Too low for all of them: as much as it shows, from their top;
            // the note when the cue names it.
            const shown = d.toNote ? items.slice(-1) : d.tooLow ? items.slice(0, 1) : items
            for (const item of shown)
                verify(inSight(p, item), item.objectName + " in sight after the cue")
            if (d.tooLow) {
                const areaTop = findChild(p, "pickedArea").mapToItem(flick, 0, 0).y
                verify(areaTop >= 0 && areaTop <= 8, "their top at the body's top: " + areaTop)
            }
            verify(!cue.visible, "the cue gone")
            verify(!items[0].activeFocus, "a click leaves the keys where they were")
        }

        // Once what a pick brought has been in sight, scrolling away from it
        // brings no cue back; the next pick does. Clearing the disposition
        // takes the cue away. A pick whose sub-dispositions and note are in
        // sight at once (the engine holding it before the picker says which
        // chip it was, as the program's does) brings no cue later either.
        function test_a_cue_until_in_sight() {
            fake.set(dialer, "dispositions", eight)
            fake.set(call, "dataFields", [f("name", "string", "")])
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const flick = findChild(p, "bodyFlick")
            const cue = findChild(p, "pickedCue")
            const picker = findChild(p, "dispositionPicker")
            waitForRendering(p)
            flick.contentY = flick.contentHeight - flick.height
            fake.set(call, "disposition", "do_not_call")
            picker.chosen("do_not_call", findChild(p, "chip_do_not_call"), true)
            verify(!cue.visible)
            flick.contentY = 0
            verify(!cue.visible, "in sight at the pick: no cue after")
            fake.set(call, "disposition", "")

            pickByClick(p, "interested")
            verify(cue.visible)
            flick.contentY = flick.contentHeight - flick.height
            verify(!cue.visible)
            flick.contentY = 0
            verify(!cue.visible, "seen once: no cue")
            later(Qt.styleHints.mouseDoubleClickInterval)
            pickByClick(p, "callback")
            verify(cue.visible, "a new pick")
            fake.set(call, "disposition", "")
            verify(!cue.visible, "cleared")
        }

        // Reached by Tab, Space on the cue scrolls the body to what the pick
        // brought and gives the keys to it: the sub-dispositions at their
        // stop, or the note. Space or Return pressed twice picks nothing
        // there, nor types into the note; a Space a moment later acts.
        function test_the_cue_by_keys_data() {
            return [
                { tag: "sub-dispositions", pick: "interested", focus: "sub_hot", key: Qt.Key_Space },
                { tag: "sub-dispositions, Return", pick: "interested", focus: "sub_hot", key: Qt.Key_Return },
                { tag: "sub-disposition chosen", pick: "interested", sub: "warm", focus: "sub_warm", key: Qt.Key_Space },
                { tag: "note", pick: "do_not_call", focus: "noteField", key: Qt.Key_Space },
                { tag: "note named, the sub-dispositions in sight", uneven: true, pick: "short", focus: "noteField",
                  key: Qt.Key_Space },
            ]
        }
        function test_the_cue_by_keys(d) {
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "dispositions", d.uneven ? uneven() : eight)
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const cue = findChild(p, "pickedCue")
            waitForRendering(p)
            pickByClick(p, d.pick)
            if (d.sub)
                fake.set(call, "dispositionSub", d.sub)
            verify(cue.visible)
            later(1000)
            cue.forceActiveFocus(Qt.TabFocusReason)
            verify(cue.visualFocus)
            keyClick(d.key)
            waitForRendering(p)
            const target = findChild(p, d.focus)
            verify(target.activeFocus, d.focus + " has the keys")
            verify(inSight(p, target))
            verify(inSight(p, findChild(p, "noteField")))
            verify(!cue.visible)

            fake.clearCalls()
            later(120)
            keyClick(d.key)
            compare(fake.calls(call).map(function (c) { return c.name }), [], "the second press")
            compare(findChild(p, "noteField").text, "")
            later(1000)
            keyClick(Qt.Key_Space)
            if (d.focus === "noteField")
                compare(findChild(p, "noteField").text, " ")
            else
                compare(fake.args(call, "setDispositionSub"), [d.sub ? "" : "hot"])
        }

        // The cue comes up by itself: a click that was on its way to its
        // spot as it came does nothing there; one aimed at it acts.
        function test_the_cue_comes_up_armed() {
            pressGuard.frozenNow = 1e9
            fake.set(dialer, "dispositions", eight)
            const p = createTemporaryObject(comp, harness, { height: 300 })
            const flick = findChild(p, "bodyFlick")
            const cue = findChild(p, "pickedCue")
            waitForRendering(p)
            pickByClick(p, "interested")
            verify(cue.visible)
            later(100)
            mouseClick(cue)
            compare(flick.contentY, 0, "held")
            later(300)
            mouseClick(cue, 12, cue.height / 2)
            verify(flick.contentY > 0, "aimed")
        }
    }
}
