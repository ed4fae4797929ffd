import QtQuick

// The fill of a card that lies beneath a list drawn through a layer (see
// Icon.qml): the colour and rounded corners a Rectangle's fill would have,
// drawn on the software path in bands lower than 96 pixels. Such a layer is
// drawn again whole with every frame of the window, and the card beneath it
// with it; Qt's raster engine hands a fill of a see-through colour (the dark
// theme's cards) over 96 rows or more to its thread pool in slices, which
// woke pooled threads for every frame of an idle window. A band is filled on
// the drawing thread. The accelerated path, and a card no higher than a
// band, draw one Rectangle.
//
// The card itself keeps its border and radius with a transparent colour;
// this fills it inside the border:
//     BandedFill { anchors.fill: parent; anchors.margins: parent.border.width
//                  color: Theme.surface; radius: parent.radius - parent.border.width }
Item {
    id: root

    property color color: "transparent"
    property real radius: 0

    // Whole pixels, as the window's background strips (Main.qml).
    readonly property int band: Math.max(1, Math.floor(90 / Screen.devicePixelRatio))
    readonly property bool banded: GraphicsInfo.api === GraphicsInfo.Software && height > band
    readonly property int corner: Math.max(0, Math.ceil(Math.min(radius, width / 2, height / 2)))
    // The rounded top and bottom each in a band of its own, drawn from a
    // rounded shape no higher than a band whose other corners lie outside
    // it; the straight stretch between them in bands. Every boundary lies a
    // whole number of pixels below the top, so the bands meet without a seam.
    readonly property int capHeight: Math.max(1, Math.min(band - corner - 1, Math.floor(height / 2)))
    readonly property int bottomStart: Math.max(capHeight, Math.floor(height) - capHeight)
    readonly property int middleBands: Math.ceil((bottomStart - capHeight) / band)

    Rectangle {
        anchors.fill: parent
        visible: !root.banded
        color: root.color
        radius: root.radius
    }

    // Each cap reaches a pixel beyond the card's edge, so that its clip
    // never cuts the edge's last row (the edge may lie between pixels).
    Item {
        visible: root.banded
        y: -1
        width: root.width
        height: root.capHeight + 1
        clip: true
        Rectangle {
            y: 1
            width: root.width
            height: root.capHeight + root.corner + 1
            color: root.color
            radius: root.corner
        }
    }
    Repeater {
        model: root.banded ? root.middleBands : 0
        Rectangle {
            required property int index
            y: root.capHeight + index * root.band
            width: root.width
            height: Math.min(root.band, root.bottomStart - y)
            color: root.color
        }
    }
    Item {
        visible: root.banded
        y: root.bottomStart
        width: root.width
        height: root.height - root.bottomStart + 1
        clip: true
        Rectangle {
            y: -(root.corner + 1)
            width: root.width
            height: root.height - root.bottomStart + root.corner + 1
            color: root.color
            radius: root.corner
        }
    }
}
