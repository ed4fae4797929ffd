import QtQuick
import QtQuick.Controls.Basic

// A tool tip in the theme's colours, for hover texts of several lines: each
// "\n" starts a line and the tip is as wide as its widest line. Its text is
// shown as plain text.
ToolTip {
    id: tip

    padding: 8
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
        lineHeight: 1.15
    }
    background: Rectangle {
        radius: 8
        color: Theme.bgTop
        border.width: 1
        border.color: Theme.borderHover
    }
}
