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

        // From the keyboard: the pill is a stop while it reacts; Space opens
        // the list with the focus on the current language, the arrows and
        // Tab move between the rows without leaving the list, Space picks
        // one, and the focus comes back to the pill; Escape closes as well.
        function test_keyboard() {
            const want = 35
            const langs = call.transcriptionLanguages
            fake.set(call, "transcriptionLanguage", langs[want].k)
            const p = createTemporaryObject(comp, harness)
            const pillMouse = findChild(p, "pillMouse")
            verify(!pillMouse.activeFocusOnTab, "no stop while inert")
            p.live = true
            verify(pillMouse.activeFocusOnTab)
            compare(pillMouse.Accessible.description, langs[want].t)
            pillMouse.forceActiveFocus(Qt.TabFocusReason)
            const menu = findChild(p, "menu")
            keyClick(Qt.Key_Space)
            tryCompare(menu, "opened", true)
            const list = findChild(p, "listView")
            const focusedRow = () => {
                for (let i = 0; i < list.count; ++i) {
                    const r = list.itemAtIndex(i)
                    if (r && r.activeFocus)
                        return i
                }
                return -1
            }
            tryVerify(() => focusedRow() === want, 2000, "the current language has the focus")
            keyClick(Qt.Key_Down)
            compare(focusedRow(), want + 1)
            keyClick(Qt.Key_Tab)
            compare(focusedRow(), want + 2)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(focusedRow(), want + 1)
            keyClick(Qt.Key_Up)
            compare(focusedRow(), want)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Space)
            compare(fake.allArgs(call, "setTranscriptionLanguage"), [[langs[want + 1].k]])
            tryCompare(menu, "visible", false)
            tryVerify(() => pillMouse.activeFocus, 2000, "the focus is back on the pill")

            keyClick(Qt.Key_Return)
            tryCompare(menu, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
            tryVerify(() => pillMouse.activeFocus)
            compare(fake.count(call, "setTranscriptionLanguage"), 1)
        }
    }
}
