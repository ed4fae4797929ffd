import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

TestCase {
    id: tc
    name: "Icon"
    width: 200
    height: 200
    visible: true
    when: windowShown

    readonly property var names: [
        "phone", "phone-call", "mic", "mic-off", "user", "chevron-down", "chevron-up", "refresh",
        "arrow-up-right", "arrow-down-right", "backspace", "log-out", "settings", "volume", "moon", "sun",
        "check", "folder", "x", "arrow-left", "message", "phone-off", "key", "clipboard", "save", "trash",
        "plus", "grid", "keypad", "users", "bar-chart", "clock", "menu", "chevron-right", "chevron-left",
        "inbox", "shuffle", "tag", "trending-up", "calendar", "arrow-down-left", "voicemail", "signal",
        "more-vertical", "pause", "headset", "mic-fill", "mic-off-fill", "call-end", "phone-fill"
    ]

    Component {
        id: iconComponent
        Icon {}
    }

    Component {
        id: boxComponent
        Item {
            width: 40
            height: 40
            property alias icon: inner
            Icon { id: inner; anchors.fill: parent; size: 16; color: "black" }
        }
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function cleanup() {
        Theme.dark = false
    }

    // Counts the pixels of `image` (w × h) inked dark on the white window.
    function inkedPixels(image, w, h) {
        let n = 0
        for (let y = 0; y < h; ++y)
            for (let x = 0; x < w; ++x)
                if (image.pixel(x, y).r < 0.5)
                    ++n
        return n
    }

    function test_setIsComplete() {
        const table = createTemporaryObject(iconComponent, tc)._d
        compare(Object.keys(table).length, 50)
        for (const n of names)
            verify(table.hasOwnProperty(n) && table[n].length > 0, "glyph " + n)
    }

    function test_everyGlyphDraws_data() {
        return names.map(function (n) {
            const solid = ["mic-fill", "mic-off-fill", "call-end", "phone-fill"].indexOf(n) >= 0
            return { tag: n, name: n, filled: solid }
        })
    }

    function test_everyGlyphDraws(row) {
        const icon = createTemporaryObject(iconComponent, tc,
                                           { name: row.name, size: 48, color: "black", filled: row.filled })
        waitForRendering(icon)
        const ink = inkedPixels(grabImage(icon), 48, 48)
        verify(ink > 40, row.name + " drew " + ink + " pixels")
        verify(ink < 48 * 48 * 0.8, row.name + " covers nearly the whole box")
    }

    function test_unknownNameDrawsNothingButKeepsItsSize_data() {
        return [ { tag: "empty", name: "" }, { tag: "disposition icon", name: "star-burst" },
                 { tag: "prototype member", name: "toString" } ]
    }

    function test_unknownNameDrawsNothingButKeepsItsSize(row) {
        const icon = createTemporaryObject(iconComponent, tc, { name: row.name, size: 30, color: "black" })
        compare(icon.implicitWidth, 30)
        compare(icon.implicitHeight, 30)
        waitForRendering(icon)
        compare(inkedPixels(grabImage(icon), 30, 30), 0)
    }

    function test_defaultColourFollowsTheTheme() {
        const plain = createTemporaryObject(iconComponent, tc, { name: "check" })
        const tinted = createTemporaryObject(iconComponent, tc, { name: "check" })
        tinted.color = Qt.binding(function () { return Theme.brand })
        const fixed = createTemporaryObject(iconComponent, tc, { name: "check", color: "#123456" })
        verify(Qt.colorEqual(plain.color, "#16171A"))
        Theme.toggle()
        verify(Qt.colorEqual(plain.color, "#F7F8F8"))
        verify(Qt.colorEqual(tinted.color, Theme.brand))
        verify(Qt.colorEqual(fixed.color, "#123456"))
    }

    function test_glyphStaysCentredAtItsSizeInALargerItem() {
        const box = createTemporaryObject(boxComponent, tc, { "icon.name": "plus" })
        waitForRendering(box)
        const image = grabImage(box)
        // "plus" spans 14 of 24 units: at size 16 about 9.3 px around the centre.
        let minX = 40, maxX = -1
        for (let x = 0; x < 40; ++x)
            if (image.pixel(x, 20).r < 0.5) { minX = Math.min(minX, x); maxX = Math.max(maxX, x) }
        verify(maxX - minX >= 8 && maxX - minX <= 13, "width " + (maxX - minX))
        fuzzyCompare((minX + maxX) / 2, 20, 1.5)
    }

    function test_filledDrawsAreaWithoutOutline() {
        const solid = createTemporaryObject(iconComponent, tc, { name: "phone-fill", size: 48, color: "black", filled: true })
        const line = createTemporaryObject(iconComponent, tc, { name: "phone-fill", size: 48, color: "black", y: 60 })
        waitForRendering(line)
        const s = grabImage(solid)
        const l = grabImage(line)
        // inside the earpiece, away from its edges (24-unit point 6, 5.5)
        verify(s.pixel(12, 11).r < 0.5, "filled inside")
        verify(l.pixel(12, 11).r > 0.5, "outline leaves the inside empty")
        // just outside the back of the handset (2.3, 6.5): only a stroke reaches it
        verify(s.pixel(4, 13).r > 0.5, "no outline around the filled glyph")
        verify(l.pixel(4, 13).r < 0.5, "the outline is stroked")
    }

    Component {
        id: popupComponent
        Popup {
            width: 60
            height: 60
            Icon { objectName: "popupIcon"; name: "x"; color: "black" }
        }
    }

    // A popup closed and opened again takes its icons out of the window and
    // back; drawing them again must not crash and must still draw the glyph.
    function test_iconSurvivesLeavingTheWindow() {
        const p = createTemporaryObject(popupComponent, tc)
        for (let i = 0; i < 25; ++i) {
            p.open()
            tryCompare(p, "opened", true)
            waitForRendering(p.contentItem)
            p.close()
            tryCompare(p, "visible", false)
            waitForRendering(tc)
        }
        p.open()
        tryCompare(p, "opened", true)
        waitForRendering(p.contentItem)
        const icon = findChild(p.contentItem, "popupIcon")
        verify(inkedPixels(grabImage(icon), 22, 22) > 20, "the glyph is drawn after reopening")
    }
}
