import QtQuick
import QtQuick.Layouts

// The program's live network traffic in kbps with its up/down split, and,
// while a call's media runs in a binary format, how much that saves over the
// older JSON media events.
RowLayout {
    id: root

    readonly property bool onCall: call.totalKbps > 0

    // Fixed point with one decimal below 10, none from 10 up (halves up).
    function formatTotal(kbps) {
        return kbps < 10 ? fixed(kbps, 1) : fixed(kbps, 0)
    }
    function fixed(value, decimals) {
        const scale = Math.pow(10, decimals)
        return (Math.floor(value * scale + 0.5 + 1e-9) / scale).toFixed(decimals)
    }
    function tipText() {
        const base = qsTr("All app traffic · %1 MB this session").arg(fixed(netMeter.sessionMB, 1))
        if (!onCall)
            return qsTr("Idle — notification stream only\n") + base
        if (call.savedPercent > 0)
            return qsTr("On call · %1 · media %2 kbps up; the old JSON format would use %3 kbps for the same audio\n")
                       .arg(call.wireFormat).arg(fixed(call.upKbps, 1)).arg(fixed(call.legacyKbps, 1)) + base
        return qsTr("On call · %1 · media %2 kbps up, %3 kbps down\n")
                   .arg(call.wireFormat).arg(fixed(call.upKbps, 1)).arg(fixed(call.downKbps, 1)) + base
    }

    spacing: 6

    Accessible.role: Accessible.StaticText
    Accessible.name: totalLabel.text

    Icon {
        name: "signal"
        size: 13
        color: root.onCall ? Theme.green : Theme.textDim
    }

    // The read-out keeps one width whatever its figures say, idle or in a
    // call, with the saved chip or without: room for a total of three figures,
    // a split of three each way and the chip. What stands beside it (the
    // presence selector in the header) stays where the agent saw it.
    TextMetrics { id: totalRoom; font: totalLabel.font; text: "888 kbps" }
    TextMetrics { id: splitRoom; font: splitLabel.font; text: "↑888 ↓888" }
    TextMetrics { id: chipRoom; font: savedLabel.font; text: "100% less" }

    Text {
        id: totalLabel
        objectName: "total"
        Layout.preferredWidth: Math.max(Math.ceil(totalRoom.advanceWidth), Math.ceil(implicitWidth))
        horizontalAlignment: Text.AlignRight
        text: root.formatTotal(netMeter.totalKbps) + " kbps"
        color: root.onCall ? Theme.text : Theme.textDim
        font.pixelSize: 11
        font.family: "monospace"
    }

    Text {
        id: splitLabel
        objectName: "split"
        Layout.preferredWidth: Math.max(Math.ceil(splitRoom.advanceWidth), Math.ceil(implicitWidth))
        text: "↑" + root.fixed(netMeter.upKbps, 0) + " ↓" + root.fixed(netMeter.downKbps, 0)
        color: Theme.textDim
        font.pixelSize: 10
        font.family: "monospace"
    }

    // The chip's room is kept while it is hidden.
    Item {
        objectName: "savedSlot"
        Layout.preferredHeight: 16
        Layout.preferredWidth: Math.max(Math.ceil(chipRoom.advanceWidth), Math.ceil(savedLabel.implicitWidth)) + 12

        Rectangle {
            objectName: "savedChip"
            visible: call.savedPercent > 0
            height: parent.height
            width: savedLabel.implicitWidth + 12
            radius: 8
            color: Qt.rgba(0.18, 0.55, 0.36, 0.16)

            Text {
                id: savedLabel
                anchors.centerIn: parent
                text: call.savedPercent + "% less"
                color: Theme.green
                font.pixelSize: 10
                font.bold: true
            }
        }
    }

    HoverHandler {
        id: bwHover
    }

    // A tool tip of the row's own (not the window's shared one), so it can be
    // as wide as its widest line and follow the theme.
    ThemeToolTip {
        objectName: "tip"
        visible: bwHover.hovered
        delay: 400
        text: root.tipText()
    }
}
