import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 600
    height: 700

    Component { id: comp; DataCollectionPanel { width: 560; height: 660 } }

    TestCase {
        name: "DataCollectionPanel"
        when: windowShown

        function init() { fake.reset() }
        function cleanup() { Theme.dark = false }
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

        function test_pretty_key() {
            const p = createTemporaryObject(comp, harness)
            compare(p.prettyKey(""), "")
            compare(p.prettyKey(undefined), "")
            compare(p.prettyKey("first_name"), "First Name")
            compare(p.prettyKey("lastName"), "LastName")
            compare(p.prettyKey("follow-up"), "Follow-Up")
        }
    }
}
