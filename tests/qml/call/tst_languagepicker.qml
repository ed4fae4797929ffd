import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 400
    height: 400

    Component { id: comp; LanguagePicker { x: 300; y: 10 } }

    TestCase {
        name: "LanguagePicker"
        when: windowShown

        function init() { fake.reset() }

        function test_labels() {
            const p = createTemporaryObject(comp, harness)
            const label = findChild(p, "label")
            compare(label.text, "Language")
            // Tags in Indic and CJK scripts are checked without drawing them:
            // the offscreen test platform warns about shaping those scripts.
            compare(p.shortLabel("Hindi"), "हिंदी")
            fake.set(call, "transcriptionLanguage", "German")
            compare(label.text, "DE")
            fake.set(call, "transcriptionLanguage", "Klingon")
            compare(label.text, "Klingon")
            fake.update(call, { transcriptionLanguage: "English (Indian)", switchingLanguage: true })
            compare(label.text, "Switching…")
            compare(p.shortLabel("English (Indian)"), "EN-IN")
        }

        function test_states_and_switch() {
            fake.set(call, "transcriptionLanguage", "Vietnamese")
            const p = createTemporaryObject(comp, harness)
            const menu = findChild(p, "menu")
            compare(findChild(p, "pill").opacity, 0.5)
            mouseClick(findChild(p, "pill"))            // not live: inert
            verify(!menu.visible)
            p.live = true
            fake.set(call, "switchingLanguage", true)
            verify(!p.switchable)
            fake.set(call, "switchingLanguage", false)
            verify(p.switchable)
            // The open list is not drawn here: the offscreen test platform
            // warns when it shapes the Indic tags of its first rows.
            tryCompare(findChild(p, "pill"), "opacity", 1.0)
        }
    }
}
