import QtQuick
import QtQuick.Shapes

// A monochrome glyph from the fixed set below, drawn in a 24 × 24 box scaled
// to `size` about its centre. Line glyphs are stroked with round caps and
// joins; the solid ones ("mic-fill", "mic-off-fill", "call-end",
// "phone-fill") are meant to be drawn with `filled` true. A name outside the
// set draws nothing but keeps its place.
//
// Qt 6.4's software renderer paints a shape that lies wholly outside the clip
// of an ancestor with no clip at all, wherever it is: an icon scrolled out of
// a list would be drawn over the page's header, a banner or the call card each
// time it moves, and stay there. Every clipped list or scrolling page that
// holds icons therefore draws through a layer on that path (one per list, not
// one per icon): the icons are painted into the list's own picture, and the
// picture is clipped like any image. The accelerated path clips shapes itself.
// The layer is turned on through `SyncedLayer.enabled`, which keeps what the
// window shows of it in step with the list (see SyncedLayer.h).
// The layer exists only while its list is shown (`visible` joins the binding):
// a page that stays made while another one shows would otherwise come back
// with the picture from before it was hidden, since what changed in the list
// meanwhile reaches a layer's picture only with the next change while it is
// drawn. In a popup the layer is bound to the popup's `opened` as well: one
// that is on while the popup is hidden corrupts memory when Qt 6.4 destroys
// the window.
Item {
    id: root

    property string name
    property real size: 22
    property color color: Theme.text
    property real strokeWidth: 2
    property bool filled: false

    readonly property var _d: ({
            "phone": "M4.5 3H8.2L10.2 8L7.8 9.8Q9.6 14.4 14.2 16.2L16 13.8L21 15.8V19.5Q21 21 19.5 21C11 21 3 13 3 4.5Q3 3 4.5 3Z",
            "phone-call": "M4.5 3H8.2L10.2 8L7.8 9.8Q9.6 14.4 14.2 16.2L16 13.8L21 15.8V19.5Q21 21 19.5 21C11 21 3 13 3 4.5Q3 3 4.5 3ZM14.5 2.8a7 7 0 0 1 6.7 6.7M14.5 6.4a3.4 3.4 0 0 1 3.1 3.1",
            "mic": "M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0ZM5.5 10.5a6.5 6.5 0 0 0 13 0M12 17v4M8.5 21h7",
            "mic-off": "M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0ZM5.5 10.5a6.5 6.5 0 0 0 13 0M12 17v4M8.5 21h7M3 3l18 18",
            "user": "M16 7.5a4 4 0 1 1-8 0a4 4 0 1 1 8 0ZM4.5 21a7.5 7.5 0 0 1 15 0",
            "chevron-down": "M6 9l6 6 6-6",
            "chevron-up": "M6 15l6-6 6 6",
            "refresh": "M4.4 10.5A7.7 7.7 0 0 1 18.3 7.6M19 3.5v4.5h-4.5M19.6 13.5A7.7 7.7 0 0 1 5.7 16.4M5 20.5V16h4.5",
            "arrow-up-right": "M7 17L17 7M8 7h9v9",
            "arrow-down-right": "M7 7l10 10M17 8v9H8",
            "backspace": "M9 5h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H9l-6.5-7ZM11.5 9.5l5 5M16.5 9.5l-5 5",
            "log-out": "M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4M10 12h10.5M16.5 8l4 4-4 4",
            "settings": "M19.02 10.38L21.51 10.66L21.51 13.34L19.02 13.62L18.11 15.82L19.67 17.78L17.78 19.67L15.82 18.11L13.62 19.02L13.34 21.51L10.66 21.51L10.38 19.02L8.18 18.11L6.22 19.67L4.33 17.78L5.89 15.82L4.98 13.62L2.49 13.34L2.49 10.66L4.98 10.38L5.89 8.18L4.33 6.22L6.22 4.33L8.18 5.89L10.38 4.98L10.66 2.49L13.34 2.49L13.62 4.98L15.82 5.89L17.78 4.33L19.67 6.22L18.11 8.18ZM15 12a3 3 0 1 1-6 0a3 3 0 1 1 6 0Z",
            "volume": "M3.5 9h3.5L11.5 5v14L7 15H3.5ZM15.5 9a4 4 0 0 1 0 6M18.5 6a8.2 8.2 0 0 1 0 12",
            "moon": "M20 14.2A8.5 8.5 0 1 1 9.8 4a6.6 6.6 0 0 0 10.2 10.2Z",
            "sun": "M16 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0ZM18.8 12L21.3 12M16.81 16.81L18.58 18.58M12 18.8L12 21.3M7.19 16.81L5.42 18.58M5.2 12L2.7 12M7.19 7.19L5.42 5.42M12 5.2L12 2.7M16.81 7.19L18.58 5.42",
            "check": "M5 12.5l4.5 4.5L19 7.5",
            "folder": "M3 7a2 2 0 0 1 2-2h4.2l2 2.5H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z",
            "x": "M6 6l12 12M18 6L6 18",
            "arrow-left": "M20 12H4.5M10.5 6l-6 6 6 6",
            "message": "M4.64 16.25A8.5 8.5 0 1 1 7.75 19.36L3.2 20.8Z",
            "phone-off": "M5.98 13.46L5.11 12.09L4.38 10.66L3.79 9.18L3.36 7.65L3.09 6.09L3 4.5L3.09 3.84L3.38 3.38L3.84 3.09L4.5 3L5.42 3L6.35 3L7.27 3L8.2 3L8.6 4L9 5L9.4 6L9.8 7L10.2 8L9.4 8.6L8.6 9.2L7.8 9.8L8.19 10.69L8.63 11.53L9.13 12.31M11.69 14.87L12.47 15.37L13.31 15.81L14.2 16.2L14.8 15.4L15.4 14.6L16 13.8L17 14.2L18 14.6L19 15L20 15.4L21 15.8L21 16.73L21 17.65L21 18.57L21 19.5L20.91 20.16L20.62 20.62L20.16 20.91L19.5 21L17.91 20.91L16.35 20.64L14.82 20.21L13.34 19.62L11.91 18.89L10.54 18.02M21 3L3 21",
            "key": "M12 16a4.5 4.5 0 1 1-9 0a4.5 4.5 0 1 1 9 0ZM10.7 12.8L20 3.5M17 6.5l2.5 2.5M14.4 9.1l2 2",
            "clipboard": "M8.5 4.5H6.5a2 2 0 0 0-2 2V20a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V6.5a2 2 0 0 0-2-2h-2M9.5 2.5h5a1 1 0 0 1 1 1v2a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-2a1 1 0 0 1 1-1Z",
            "save": "M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2ZM7 21v-7h10v7M7.5 3v4.5h7V3",
            "trash": "M3.5 6.5h17M9 6.5v-2a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2M5.5 6.5l1 13.2a1.8 1.8 0 0 0 1.8 1.8h7.4a1.8 1.8 0 0 0 1.8-1.8l1-13.2M10 10.5v6.5M14 10.5v6.5",
            "plus": "M12 5v14M5 12h14",
            "grid": "M4 4h6.5v6.5H4ZM13.5 4H20v6.5h-6.5ZM4 13.5h6.5V20H4ZM13.5 13.5H20V20h-6.5Z",
            "keypad": "M2.75 2.75h4.5v4.5h-4.5ZM9.75 2.75h4.5v4.5h-4.5ZM16.75 2.75h4.5v4.5h-4.5ZM2.75 9.75h4.5v4.5h-4.5ZM9.75 9.75h4.5v4.5h-4.5ZM16.75 9.75h4.5v4.5h-4.5ZM2.75 16.75h4.5v4.5h-4.5ZM9.75 16.75h4.5v4.5h-4.5ZM16.75 16.75h4.5v4.5h-4.5Z",
            "users": "M12.5 8a3.5 3.5 0 1 1-7 0a3.5 3.5 0 1 1 7 0ZM2.5 20.5a6.5 6.5 0 0 1 13 0M15.5 4.7a3.5 3.5 0 0 1 0 6.6M17.8 14.2a6.5 6.5 0 0 1 3.7 6.3",
            "bar-chart": "M4.5 13h3v7h-3ZM10.5 4h3v16h-3ZM16.5 9h3v11h-3Z",
            "clock": "M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0ZM12 6.5V12l3.8 2.2",
            "menu": "M4 6.5h16M4 12h16M4 17.5h16",
            "chevron-right": "M9 6l6 6-6 6",
            "chevron-left": "M15 6l-6 6 6 6",
            "inbox": "M3 13l3-8h12l3 8v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2ZM3 13h5l1.5 2.5h5L16 13h5",
            "shuffle": "M3 18h3.5l9-12H21M18 3l3 3-3 3M3 6h3.5l2.6 3.5M12.9 14.5l2.6 3.5H21M18 15l3 3-3 3",
            "tag": "M3 4.5V11l9.5 9.5a1.5 1.5 0 0 0 2.1 0l5.9-5.9a1.5 1.5 0 0 0 0-2.1L11 3H4.5A1.5 1.5 0 0 0 3 4.5ZM8.5 7.5a1 1 0 1 1-2 0a1 1 0 1 1 2 0Z",
            "trending-up": "M3 17l6-6 4 4 8-8M15 7h6v6",
            "calendar": "M5 5h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2ZM8 3v4M16 3v4M3 10h18",
            "arrow-down-left": "M17 7L7 17M7 8v9h9",
            "voicemail": "M10.5 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0ZM21.5 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0ZM6.5 16h11",
            "signal": "M2.8 19.5a0.9 0.9 0 1 0 1.8 0a0.9 0.9 0 1 0-1.8 0ZM8 19.5v-3.5M12 19.5v-7M16 19.5v-10.5M20 19.5v-14",
            "more-vertical": "M11 5a1 1 0 1 0 2 0a1 1 0 1 0-2 0ZM11 12a1 1 0 1 0 2 0a1 1 0 1 0-2 0ZM11 19a1 1 0 1 0 2 0a1 1 0 1 0-2 0Z",
            "pause": "M8 5v14M16 5v14",
            "headset": "M4 15v-3a8 8 0 0 1 16 0v3M4 14.5h2.5a1 1 0 0 1 1 1v4a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1ZM20 14.5h-2.5a1 1 0 0 0-1 1v4a1 1 0 0 0 1 1H19a1 1 0 0 0 1-1Z",
            "mic-fill": "M9 5L9.23 3.85L9.88 2.88L10.85 2.23L12 2L13.15 2.23L14.12 2.88L14.77 3.85L15 5L15 11L14.77 12.15L14.12 13.12L13.15 13.77L12 14L10.85 13.77L9.88 13.12L9.23 12.15L9 11ZM5 10.5L6.6 10.5L6.74 11.7L7.13 12.84L7.78 13.87L8.63 14.72L9.66 15.37L10.8 15.76L12 15.9L13.2 15.76L14.34 15.37L15.37 14.72L16.22 13.87L16.87 12.84L17.26 11.7L17.4 10.5L19 10.5L19 10.5L18.87 11.87L18.47 13.18L17.82 14.39L16.95 15.45L15.89 16.32L14.68 16.97L13.37 17.37L12 17.5L10.63 17.37L9.32 16.97L8.11 16.32L7.05 15.45L6.18 14.39L5.53 13.18L5.13 11.87L5 10.5ZM11.2 17.2L12.8 17.2L12.8 21L11.2 21Z",
            "mic-off-fill": "M12.32 13.94L12 14L10.85 13.77L9.88 13.12L9.23 12.15L9 11L9 10.61ZM9.1 4.49L9.23 3.85L9.88 2.88L10.85 2.23L12 2L13.15 2.23L14.12 2.88L14.77 3.85L15 5L15 10.39ZM5 10.5L6.6 10.5L6.74 11.7L7.13 12.84L7.78 13.87L8.63 14.72L9.66 15.37L10.8 15.76L12 15.9L13.2 15.76L13.91 15.52L15.12 16.73L14.68 16.97L13.37 17.37L12 17.5L10.63 17.37L9.32 16.97L8.11 16.32L7.05 15.45L6.18 14.39L5.53 13.18L5.13 11.87L5 10.5ZM17.02 12.41L17.26 11.7L17.4 10.5L19 10.5L19 10.5L18.87 11.87L18.47 13.18L18.23 13.62ZM11.2 17.2L12.8 17.2L12.8 21L11.2 21ZM3.57 0.93L21.57 18.93L20.43 20.07L2.43 2.07Z",
            "call-end": "M2.6 15.6C2 15 1.9 14 2.5 13.3C5 10.6 8.4 9 12 9C15.6 9 19 10.6 21.5 13.3C22.1 14 22 15 21.4 15.6L19.5 17.5C18.9 18.1 18 18.1 17.4 17.6L15.3 15.9C14.9 15.6 14.7 15.1 14.7 14.6V12.7C12.9 12.1 11.1 12.1 9.3 12.7V14.6C9.3 15.1 9.1 15.6 8.7 15.9L6.6 17.6C6 18.1 5.1 18.1 4.5 17.5Z",
            "phone-fill": "M4.5 3H8.2L10.2 8L7.8 9.8Q9.6 14.4 14.2 16.2L16 13.8L21 15.8V19.5Q21 21 19.5 21C11 21 3 13 3 4.5Q3 3 4.5 3Z"
    })

    implicitWidth: size
    implicitHeight: size

    // The shape exists only while the icon is in a window. Qt 6.4's software
    // renderer crashes drawing a shape that left its window and came back (a
    // popup closed and opened again), so a fresh one is made each time.
    Loader {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: root.size / 24
        active: root.Window.window !== null
        sourceComponent: Shape {
            antialiasing: true

            ShapePath {
                strokeColor: root.filled ? "transparent" : root.color
                strokeWidth: root.filled ? 0 : root.strokeWidth
                fillColor: root.filled ? root.color : "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                fillRule: ShapePath.WindingFill

                PathSvg {
                    path: root._d.hasOwnProperty(root.name) ? root._d[root.name] : ""
                }
            }
        }
    }
}
