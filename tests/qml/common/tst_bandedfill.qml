import QtQuick
import QtTest
import QuorbaDialer

// A card's fill drawn in bands (these tests draw on the software path, where
// it bands): it looks as a Rectangle's fill of the same colour and radius
// does, at whole and fractional places and heights, and no piece of it is
// 96 pixels high or more (Qt's raster engine fills those on its thread pool):
// drawn again with every frame it wakes no pooled thread, as a plain fill does.
TestCase {
    id: tc
    name: "BandedFill"
    width: 700
    height: 1100
    visible: true
    when: windowShown

    Component {
        id: sceneComp
        Rectangle {
            id: scene
            property real fillTop: 0
            property real fillHeight: 100
            property real fillRadius: 15
            property color fillColor: Qt.rgba(0.055, 0.059, 0.067, 0.78)
            readonly property alias banded: banded
            readonly property alias plain: plain
            width: tc.width
            height: tc.height
            color: "#203040"
            BandedFill {
                id: banded
                x: 20
                y: scene.fillTop
                width: 300
                height: scene.fillHeight
                color: scene.fillColor
                radius: scene.fillRadius
            }
            Rectangle {
                id: plain
                x: 360
                y: scene.fillTop
                width: 300
                height: scene.fillHeight
                color: scene.fillColor
                radius: scene.fillRadius
            }
        }
    }
    // A stretch of the window to grab; it draws nothing itself.
    Component { id: frameComp; Item {} }

    function framed(item) {
        const p = item.mapToItem(tc, 0, 0)
        return createTemporaryObject(frameComp, tc, { x: Math.floor(p.x), y: Math.floor(p.y) - 1,
                                                      width: item.width, height: Math.ceil(item.height) + 3 })
    }
    function pieces(item, out) {
        out = out || []
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (!c.visible)
                continue
            if (c instanceof Rectangle)
                out.push(c)
            pieces(c, out)
        }
        return out
    }

    function test_looksAsOneFill_data() {
        return [
            { tag: "just above a band", top: 10, height: 91, radius: 15 },
            { tag: "a card", top: 10, height: 576, radius: 15 },
            { tag: "fractional place and height", top: 20.5, height: 517.4, radius: 19 },
            { tag: "tall", top: 4, height: 1000, radius: 16 },
            { tag: "dark card on the light theme's white", top: 10, height: 400, radius: 15, color: "#FFFFFF" }
        ]
    }
    function test_looksAsOneFill(data) {
        const scene = createTemporaryObject(sceneComp, tc, { fillTop: data.top, fillHeight: data.height,
                                                             fillRadius: data.radius })
        if (data.color)
            scene.fillColor = data.color
        verify(scene.banded.banded, "banded on the software path")
        waitForRendering(scene)

        for (const r of pieces(scene.banded)) {
            const h = r.mapToItem(tc, 0, r.height).y - r.mapToItem(tc, 0, 0).y
            verify(h * Screen.devicePixelRatio < 96, "a piece " + h + " px high")
        }
        const a = grabImage(framed(scene.banded))
        const b = grabImage(framed(scene.plain))
        compare(a.width, b.width)
        verify(a.equals(b), "the bands look as one fill")
    }

    // Drawn again with every frame (as a layer above a card draws the card
    // again with each frame of the window; here its opacity moves), a plain
    // see-through fill of 96 rows or more wakes the raster engine's thread
    // pool for every frame; the bands are filled on the drawing thread.
    Component {
        id: throbComp
        NumberAnimation { property: "opacity"; from: 1; to: 0.9; duration: 300; loops: Animation.Infinite }
    }
    function pooledWakeupsWhileDrawn(item, frames) {
        const throb = createTemporaryObject(throbComp, tc, { target: item })
        let drawn = 0
        const count = function () { ++drawn }
        tc.Window.window.frameSwapped.connect(count)
        throb.start()
        // From a few frames on: a pooled thread that woke for an earlier
        // frame has gone back to waiting.
        tryVerify(function () { return drawn >= 3 }, 20000, "the window draws")
        const before = pooledThreads.snapshot()
        tryVerify(function () { return drawn >= 3 + frames }, 20000, "the window draws " + frames + " frames")
        throb.stop()
        const n = pooledThreads.wakeupsSince(before)
        tc.Window.window.frameSwapped.disconnect(count)
        item.opacity = 1
        return n
    }
    function test_drawnOnTheDrawingThread() {
        const scene = createTemporaryObject(sceneComp, tc, { fillTop: 10, fillHeight: 500 })
        scene.plain.visible = false
        waitForRendering(scene)
        compare(pooledWakeupsWhileDrawn(scene.banded, 20), 0, "pooled threads woke for the bands")
        scene.banded.visible = false
        scene.plain.visible = true
        waitForRendering(scene)
        verify(pooledWakeupsWhileDrawn(scene.plain, 20) > 0, "a plain fill wakes the pool (this measure sees it)")
    }

    // Lower than a band, and on a change of height, it is one Rectangle or
    // bands as its height asks.
    function test_followsItsHeight() {
        const scene = createTemporaryObject(sceneComp, tc, { fillTop: 10, fillHeight: 60 })
        verify(!scene.banded.banded)
        waitForRendering(scene)
        verify(grabImage(framed(scene.banded)).equals(grabImage(framed(scene.plain))))
        scene.fillHeight = 700
        verify(scene.banded.banded)
        waitForRendering(scene)
        verify(grabImage(framed(scene.banded)).equals(grabImage(framed(scene.plain))))
        scene.fillHeight = 300
        waitForRendering(scene)
        verify(grabImage(framed(scene.banded)).equals(grabImage(framed(scene.plain))))
    }
}
