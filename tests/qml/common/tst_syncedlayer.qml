import QtQuick
import QtTest
import QuorbaDialer

// What a layer's item holds is what the window shows, after every change.
// These tests draw on the software path, as the program does without a GPU:
// there the window shows a copy of a layer's picture, taken when the layer's
// effect item is synchronised. Each case changes a list drawn through a layer
// at a moment chosen by frame (right after the layer's first picture, right
// after the frame of another change, inside a second layer), lets the window
// come to rest and reads the pixels the window shows: every row where it
// lies, in its own colour, and the list's background where no row lies.
TestCase {
    id: tc
    name: "SyncedLayer"
    width: 400
    height: 400
    visible: true
    when: windowShown

    readonly property int rowHeight: 30
    readonly property color background: "#ffffff"

    // A clipped list of plain rows drawn through its layer, optionally inside
    // a page drawn through a layer of its own; "EMPTY" in red while no row
    // shows. Rows are 200 wide, rowHeight high, each in its own colour.
    Component {
        id: listComponent
        Item {
            id: holder
            property bool listLayer: false
            property bool pageLayer: false
            readonly property alias list: list
            readonly property alias rows: rows
            width: 300
            height: 300
            Rectangle {
                id: page
                anchors.fill: parent
                color: tc.background
                SyncedLayer.enabled: holder.pageLayer
                ListView {
                    id: list
                    anchors.fill: parent
                    anchors.margins: 10
                    clip: true
                    SyncedLayer.enabled: holder.listLayer
                    model: ListModel { id: rows }
                    // Rounded, as the program's rows are.
                    delegate: Rectangle {
                        required property string shade
                        width: 200
                        height: tc.rowHeight
                        radius: 6
                        color: shade
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: rows.count === 0
                        text: "EMPTY"
                        color: "red"
                        font.pixelSize: 40
                    }
                }
            }
        }
    }

    function init() {
        frames.count = 0
    }

    // Frames the window has drawn (frameSwapped), and what runs right after
    // the next one.
    QtObject {
        id: frames
        property int count: 0
        property var next: []
        function swapped() {
            ++count
            const now = next
            next = []
            now.forEach(f => f())
        }
    }
    Connections {
        target: tc.Window.window
        function onFrameSwapped() { frames.swapped() }
    }
    function afterNextFrame(f) {
        frames.next.push(f)
    }

    // Until the window draws no more frames (four looks in a row without one).
    function rest() {
        let seen = frames.count
        let still = 0
        tryVerify(function () {
            still = frames.count === seen ? still + 1 : 0
            seen = frames.count
            return still >= 4
        }, 10000, "the window comes to rest")
    }

    function shades(n, first) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ shade: "" + Qt.hsla(((first || 0) + i) / 12 % 1, 0.7, 0.45, 1) })
        return out
    }
    function fill(rows, list) {
        rows.clear()
        list.forEach(r => rows.append(r))
    }

    // The pixels the window shows of the list (what its own frames drew, not
    // a grab's frame): each row's middle in its colour, and the middle of the
    // space below the last row in the background.
    function checkDrawn(holder, what) {
        const list = holder.list
        for (let i = 0; i < holder.rows.count; ++i) {
            const y = i * tc.rowHeight + tc.rowHeight / 2
            if (y >= list.height)
                break
            const want = holder.rows.get(i).shade
            const shown = shownPicture.pixel(list, 100, y)
            verify(Qt.colorEqual(shown, want), what + ": row " + i + " shows " + shown + ", holds " + want)
        }
        const below = holder.rows.count * tc.rowHeight + 20
        if (below < list.height - 10) {
            const shown = shownPicture.pixel(list, 100, below)
            verify(Qt.colorEqual(shown, tc.background), what + ": " + shown + " shown where no row lies")
        }
    }

    function test_listDrawsWhatItHolds_data() {
        return [
            {
                // The recent calls after a start: the rows come in the frame
                // after the one that drew the layer's first picture.
                tag: "rows that come right after the layer's first picture",
                layers: { listLayer: true },
                before: () => {},
                act: (h) => {
                    h.listLayer = false
                    tc.rest()
                    tc.afterNextFrame(() => tc.fill(h.rows, tc.shades(5)))
                    h.listLayer = true
                }
            },
            {
                tag: "a row changed right after the frame of another change",
                layers: { listLayer: true },
                before: (h) => tc.fill(h.rows, tc.shades(6)),
                act: (h) => {
                    tc.afterNextFrame(() => h.rows.setProperty(3, "shade", tc.shades(1, 7)[0].shade))
                    h.rows.setProperty(0, "shade", tc.shades(1, 9)[0].shade)
                }
            },
            {
                // Rows taken away leave the list over two frames (their items
                // go after the first).
                tag: "rows removed",
                layers: { listLayer: true },
                before: (h) => tc.fill(h.rows, tc.shades(8)),
                act: (h) => h.rows.remove(0, 5)
            },
            {
                tag: "rows that come while the page around the list draws through a layer too",
                layers: { listLayer: true, pageLayer: true },
                before: () => {},
                act: (h) => tc.fill(h.rows, tc.shades(5))
            },
            {
                tag: "rows removed inside a page drawn through a layer",
                layers: { listLayer: true, pageLayer: true },
                before: (h) => tc.fill(h.rows, tc.shades(8)),
                act: (h) => h.rows.remove(0, 5)
            },
            {
                tag: "rows that come right after the first picture of both layers",
                layers: { listLayer: true, pageLayer: true },
                before: () => {},
                act: (h) => {
                    h.listLayer = false
                    h.pageLayer = false
                    tc.rest()
                    tc.afterNextFrame(() => tc.fill(h.rows, tc.shades(5)))
                    h.listLayer = true
                    h.pageLayer = true
                }
            }
        ]
    }
    function test_listDrawsWhatItHolds(data) {
        const h = createTemporaryObject(listComponent, tc, data.layers)
        verify(h)
        data.before(h)
        rest()
        if (h.rows.count > 0)
            checkDrawn(h, "before")
        data.act(h)
        rest()
        verify(h.list.layer.enabled)
        checkDrawn(h, "after")
    }

    // The layer's picture follows without frames of its own: a change costs
    // the two frames Qt draws for it (the picture, then its copy), and a
    // window at rest draws nothing.
    function test_changeCostsNoFrameOfItsOwn() {
        const h = createTemporaryObject(listComponent, tc, { listLayer: true })
        tc.fill(h.rows, tc.shades(6))
        rest()
        const before = frames.count
        h.rows.setProperty(2, "shade", tc.shades(1, 5)[0].shade)
        rest()
        compare(frames.count - before, 2, "frames drawn for one change")
        checkDrawn(h, "after one change")
    }

    // Qt makes a new effect item each time a layer goes on: the layer that
    // went off and on again follows its item as the first one did.
    function test_layerOnAgainFollows() {
        const h = createTemporaryObject(listComponent, tc, { listLayer: true })
        tc.fill(h.rows, tc.shades(4))
        rest()
        h.listLayer = false
        rest()
        h.listLayer = true
        rest()
        tc.afterNextFrame(() => h.rows.setProperty(2, "shade", tc.shades(1, 6)[0].shade))
        h.rows.setProperty(0, "shade", tc.shades(1, 8)[0].shade)
        rest()
        checkDrawn(h, "after the layer went on again")
    }
}
