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

        function init() { fake.reset(); fake.set(dialer, "dispositions", harness.catalogue) }
        function calls() { return fake.calls(call).map(function(c) { return c.name + "(" + c.args.join(",") + ")" }) }

        function test_chip_clicks_hold_then_toggle() {
            const p = createTemporaryObject(comp, harness)
            mouseClick(findChild(p, "chip_int"))
            fake.set(call, "disposition", "int")
            mouseClick(findChild(p, "chip_int"))        // selected: clears
            compare(calls(), ["holdWrapup()", "setDisposition(int)", "holdWrapup()", "setDisposition()"])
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

        function test_note_hold_and_return() {
            const p = createTemporaryObject(comp, harness)
            const note = findChild(p, "noteField")
            mouseClick(note)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            verify(!note.activeFocus)
            compare(calls(), ["holdWrapup()", "setDispositionNote(a)"])
        }
    }
}
