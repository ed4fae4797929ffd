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

        // At the first opening the current language is the list's current
        // row and stands in the middle of the list; a click on the pill
        // closes the open list again.
        function test_first_open_centres_current_and_pill_toggles() {
            // A row that can stand in the middle, with no row near it in a
            // script the offscreen test platform warns about shaping.
            const want = 35
            fake.set(call, "transcriptionLanguage", call.transcriptionLanguages[want].k)
            const p = createTemporaryObject(comp, harness, { live: true })
            const menu = findChild(p, "menu")
            const pill = findChild(p, "pill")
            const list = findChild(p, "listView")
            mouseClick(pill)
            tryCompare(menu, "opened", true)
            compare(list.currentIndex, want)
            const centred = function() {
                const row = list.itemAtIndex(want)
                return row !== null && Math.abs(row.mapToItem(list, 0, row.height / 2).y - list.height / 2) <= row.height
            }
            tryVerify(centred, 2000, "the current row in the middle of the list")
            mouseClick(pill)
            tryCompare(menu, "visible", false)
            mouseClick(pill)
            tryCompare(menu, "opened", true)
            mouseClick(pill)
            tryCompare(menu, "visible", false)
        }
    }
}
