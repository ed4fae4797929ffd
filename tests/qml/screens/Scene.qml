import QtQuick

// One picture of scripts/screenshots: `view` is made at the window's size
// (1280 × 800 and 760 × 800, light and dark) after `prepare()` has set the
// fakes; `ready(item)` runs once it shows (hover or open things through
// `screen.hover(item, x, y)` and `screen.click(item, x, y)`).
QtObject {
    property string name
    property Component view
    property var prepare: null
    property var ready: null
}
