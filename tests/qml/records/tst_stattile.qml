import QtQuick
import QtTest
import QuorbaDialer

// The metric tile: the sub-line only for a non-empty sub, the badge's own
// alpha, the figure never elided.
TestCase {
    id: tc
    name: "StatTile"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: tileComponent
        StatTile { width: 220 }
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function el(tile, name) {
        const o = findChild(tile, name)
        verify(o, "no " + name)
        return o
    }

    // The sub-line is there for any text at all (blanks too) and takes its
    // room; without it the tile is one line and one gap shorter.
    function test_subLineOnlyWhenNotEmpty() {
        const tile = createTemporaryObject(tileComponent, tc, { label: "TOTAL CALLS", value: "12" })
        const sub = el(tile, "subLine")
        verify(!sub.visible)
        const oneLine = tile.implicitHeight
        compare(el(tile, "figure").text, "12")

        tile.sub = "avg 5m"
        verify(sub.visible)
        compare(sub.text, "avg 5m")
        tryCompare(tile, "implicitHeight", oneLine + sub.implicitHeight + 8)

        tile.sub = "  "
        verify(sub.visible, "a blank sub-line is still a sub-line")
        tryCompare(tile, "implicitHeight", oneLine + sub.implicitHeight + 8)

        tile.sub = ""
        verify(!sub.visible)
        tryCompare(tile, "implicitHeight", oneLine)
    }

    function test_defaultsAndBadge() {
        const tile = createTemporaryObject(tileComponent, tc, { accent: Qt.rgba(0.376, 0.647, 0.980, 0.5) })
        compare(el(tile, "figure").text, "0")
        compare(el(tile, "badgeIcon").name, "phone")
        // The accent's own alpha is replaced by 0.15; the icon keeps the accent.
        const badge = el(tile, "badge").color
        verify(Math.abs(badge.a - 0.15) < 0.01, "badge alpha " + badge.a)
        verify(Math.abs(badge.b - 0.980) < 0.01)
        verify(Qt.colorEqual(el(tile, "badgeIcon").color, tile.accent))
    }

    function test_longTextsElideButNotTheFigure() {
        const tile = createTemporaryObject(tileComponent, tc, {
            label: "A CAPTION FAR TOO LONG FOR A TILE OF THIS WIDTH", value: "1234567890123",
            sub: "a sub-line that is far too long for a tile of this width to hold" })
        waitForRendering(tile)
        verify(el(tile, "caption").truncated)
        verify(el(tile, "subLine").truncated)
        verify(!el(tile, "figure").truncated)
        compare(el(tile, "figure").width, el(tile, "figure").implicitWidth)
    }
}
