import QtQuick
import QtTest
import QuorbaDialer

// The dialer page's number field shows a whole number, from its first
// character to its last, at every page width the window allows.
Item {
    id: harness
    width: 1280
    height: 800

    Component { id: screenComp; DialerScreen { height: 800 } }
    TextMetrics { id: hint; text: qsTr("Enter number or name") }

    TestCase {
        name: "NumberFit"
        when: windowShown

        function init() {
            fake.reset()
            fake.update(dialer, { loadingTokens: false, loadingAgents: false })
        }

        // Whole: the first character starts inside the field and the last
        // one ends inside it.
        function whole(f) {
            const first = f.positionToRectangle(0).x
            const end = f.positionToRectangle(f.length).x
            return first >= f.leftPadding - 0.5 && end <= f.width - f.rightPadding + 0.5
        }

        // Page widths down to 512, the smallest window (680 px) less the
        // pinned rail; numbers up to the longest international one.
        readonly property var widths: [1280, 1100, 1000, 930, 760, 700, 600, 512]
        function test_restored_number_whole_data() {
            const out = []
            for (const w of widths) {
                for (const n of ["+919876501234", "+9198000110025", "+123456789012345"])
                    out.push({ tag: w + " " + n, width: w, number: n })
            }
            return out
        }
        function test_restored_number_whole(d) {
            fake.setReturn(store, "lastCalledNumber", d.number)
            const s = createTemporaryObject(screenComp, harness, { width: d.width })
            const f = findChild(s, "numberField")
            compare(f.text, d.number)
            waitForRendering(s)
            tryVerify(function() { return f.width > 0 && whole(f) }, 2000,
                      "field " + f.width + ": first at " + f.positionToRectangle(0).x
                      + ", end at " + f.positionToRectangle(f.length).x)
        }

        // The empty field's hint fits as a number does, instead of ending in "...".
        function test_empty_hint_whole_data() {
            return widths.map(function(w) { return { tag: String(w), width: w } })
        }
        function test_empty_hint_whole(d) {
            const s = createTemporaryObject(screenComp, harness, { width: d.width })
            const f = findChild(s, "numberField")
            compare(f.text, "")
            waitForRendering(s)
            hint.font.family = f.font.family
            tryVerify(function() {
                hint.font.pixelSize = f.font.pixelSize
                return f.width > 0 && hint.advanceWidth <= f.width - f.leftPadding - f.rightPadding
            }, 2000, "hint " + hint.advanceWidth + " at " + f.font.pixelSize + " px in "
                      + (f.width - f.leftPadding - f.rightPadding))
        }

        // Typed into a narrow page, and the page widened and narrowed again.
        function test_typed_number_whole_while_resized() {
            const s = createTemporaryObject(screenComp, harness, { width: 512 })
            const f = findChild(s, "numberField")
            waitForRendering(s)
            f.forceActiveFocus()
            for (const ch of "+9198000110025")
                keyClick(ch)
            compare(f.text, "+9198000110025")
            tryVerify(function() { return whole(f) }, 2000, "typed")
            for (const w of [1280, 760, 1000, 512]) {
                s.width = w
                tryVerify(function() { return whole(f) }, 2000, "at " + w)
            }
        }
    }
}
