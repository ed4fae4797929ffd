import QtQuick
import QtQuick.Shapes
import QuorbaDialer

// A speech bubble: a rounded box whose top corner on the speaker's side is
// nearly square (the "tail"). `mine` puts that corner at the top right (the
// agent's side), otherwise it is the top left (the caller's side). Qt Quick's
// Rectangle rounds all four corners alike, so the outline is drawn as a path.
//
// The fill is flat (`color`) or, with `useGradient`, a vertical gradient from
// `gradientTop` to `gradientBottom`. The border is drawn inside the outline,
// as a Rectangle's is. Children go into the content slot, placed at
// (`leftPadding`, `topPadding`); the bubble's implicit size is its content's
// plus the same padding on the right and at the bottom.
Item {
    id: root

    property real radius: 18
    property real sharpRadius: 5
    property bool mine: false

    property color color: "transparent"
    property bool useGradient: false
    property color gradientTop: "transparent"
    property color gradientBottom: "transparent"

    property real borderWidth: 0
    property color borderColor: "transparent"

    property real leftPadding: 13
    property real topPadding: 9

    default property alias content: holder.data
    readonly property alias contentItem: holder

    implicitWidth: holder.childrenRect.width + 2 * leftPadding
    implicitHeight: holder.childrenRect.height + 2 * topPadding

    // A stroke is centred on its path: the outline runs half a border width
    // inside the bounds so that the border ends at the bubble's edge.
    readonly property bool _stroked: borderWidth > 0 && borderColor.a > 0
    readonly property real _in: _stroked ? borderWidth / 2 : 0
    readonly property real _l: _in
    readonly property real _t: _in
    readonly property real _r: width - _in
    readonly property real _b: height - _in
    readonly property real _max: Math.max(0, Math.min(_r - _l, _b - _t) / 2)
    readonly property real _round: Math.min(Math.max(0, radius - _in), _max)
    readonly property real _sharp: Math.min(Math.max(0, sharpRadius - _in), _max)
    readonly property real _tl: mine ? _round : _sharp
    readonly property real _tr: mine ? _sharp : _round

    Shape {
        anchors.fill: parent
        antialiasing: true
        // On a GPU a path's edges are smooth only when drawn multisampled.
        // Only while shown: a bubble re-coloured while its page was hidden
        // (a theme switch) would come back in its old colours on the
        // software path (see Icon.qml).
        SyncedLayer.enabled: visible
        layer.samples: 4

        ShapePath {
            strokeWidth: root._stroked ? root.borderWidth : -1
            strokeColor: root._stroked ? root.borderColor : "transparent"
            // The scene-graph renderer draws no fill at all, gradient
            // included, when the fill colour is fully transparent.
            fillColor: root.useGradient ? root.gradientTop : root.color
            fillGradient: root.useGradient ? fillGrad : null
            joinStyle: ShapePath.MiterJoin

            startX: root._l + root._tl
            startY: root._t
            PathLine { x: root._r - root._tr; y: root._t }
            PathArc { x: root._r; y: root._t + root._tr; radiusX: root._tr; radiusY: root._tr }
            PathLine { x: root._r; y: root._b - root._round }
            PathArc { x: root._r - root._round; y: root._b; radiusX: root._round; radiusY: root._round }
            PathLine { x: root._l + root._round; y: root._b }
            PathArc { x: root._l; y: root._b - root._round; radiusX: root._round; radiusY: root._round }
            PathLine { x: root._l; y: root._t + root._tl }
            PathArc { x: root._l + root._tl; y: root._t; radiusX: root._tl; radiusY: root._tl }
        }
    }

    LinearGradient {
        id: fillGrad
        x1: 0; y1: 0
        x2: 0; y2: root.height
        GradientStop { position: 0; color: root.gradientTop }
        GradientStop { position: 1; color: root.gradientBottom }
    }

    Item {
        id: holder
        x: root.leftPadding
        y: root.topPadding
        width: childrenRect.width
        height: childrenRect.height
    }
}
