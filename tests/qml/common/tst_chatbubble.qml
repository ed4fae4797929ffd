import QtQuick
import QtTest
import QuorbaDialer

// ChatBubble: which top corner is sharp, the fills, the inside border and the
// content padding, read from rendered pixels.
TestCase {
    id: tc
    name: "ChatBubble"
    width: 300
    height: 200
    visible: true
    when: windowShown

    Rectangle { anchors.fill: parent; color: "white" }

    Component {
        id: bubbleComponent
        ChatBubble {
            x: 20; y: 20
            width: 120; height: 80
            radius: 18
            sharpRadius: 5
            color: "#ff0000"
        }
    }

    function redAt(img, x, y) {
        const c = img.pixel(x, y)
        return c.r > 0.8 && c.g < 0.2 && c.b < 0.2
    }

    // Pixels a few px inside each top corner: inside a 5 px corner they are
    // filled, inside an 18 px corner they lie outside the outline.
    function test_sharp_corner_side_data() {
        return [
            { tag: "agent: top right", mine: true, sharpLeft: false },
            { tag: "caller: top left", mine: false, sharpLeft: true },
        ]
    }
    function test_sharp_corner_side(data) {
        const b = createTemporaryObject(bubbleComponent, tc, { mine: data.mine })
        waitForRendering(b)
        const img = grabImage(b)
        compare(redAt(img, 2, 2), data.sharpLeft, "top-left corner")
        compare(redAt(img, 117, 2), !data.sharpLeft, "top-right corner")
        // Bottom corners are round on both sides; the middle is filled.
        verify(!redAt(img, 2, 77))
        verify(!redAt(img, 117, 77))
        verify(redAt(img, 60, 40))
    }

    function test_gradient_and_border() {
        const g = createTemporaryObject(bubbleComponent, tc, {
            mine: true, useGradient: true, gradientTop: "#0000ff", gradientBottom: "#00ff00" })
        waitForRendering(g)
        let img = grabImage(g)
        const top = img.pixel(60, 2), bottom = img.pixel(60, 77)
        verify(top.b > 0.8 && top.g < 0.2, "top is the first colour: " + top)
        verify(bottom.g > 0.8 && bottom.b < 0.2, "bottom is the second colour: " + bottom)

        const f = createTemporaryObject(bubbleComponent, tc, {
            mine: false, color: "#ffffff", borderWidth: 2, borderColor: "#000000" })
        waitForRendering(f)
        img = grabImage(f)
        verify(img.pixel(60, 0).r < 0.2, "the border starts at the edge")
        verify(img.pixel(60, 1).r < 0.2, "and is two pixels wide")
        verify(img.pixel(60, 4).r > 0.8, "the fill is inside it")
    }

    Component {
        id: paddedComponent
        ChatBubble {
            leftPadding: 12
            topPadding: 8
            Rectangle { objectName: "inner"; width: 50; height: 20; color: "black" }
        }
    }

    function test_content_padding() {
        const b = createTemporaryObject(paddedComponent, tc)
        compare(b.implicitWidth, 50 + 24)
        compare(b.implicitHeight, 20 + 16)
        const inner = findChild(b, "inner")
        const p = inner.mapToItem(b, 0, 0)
        compare(p.x, 12)
        compare(p.y, 8)
    }
}
