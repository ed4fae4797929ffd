import QtQuick

// Four signal bars coloured by the connection quality to the media bridge;
// a slash marks no connection, and a poor or missing one pulses. Hovering
// tells the quality in words; a click asks for a fresh measurement.
Item {
    id: root

    readonly property bool hasNetwork: typeof network !== "undefined" && network !== null
    readonly property string level: hasNetwork ? network.level : "unknown"
    readonly property int bars: hasNetwork ? network.bars : 0
    readonly property color tint: level === "good" ? Theme.green
                                : level === "fair" ? Theme.amber
                                : level === "poor" ? Theme.red
                                : level === "offline" ? Theme.red
                                : Theme.textFaint
    readonly property bool pulsing: level === "poor" || level === "offline"

    implicitWidth: 30
    implicitHeight: 28

    Accessible.role: Accessible.Button
    Accessible.name: hasNetwork ? network.label : qsTr("Connection")

    onPulsingChanged: {
        if (!pulsing) {
            pulse.stop()
            root.opacity = 1
        }
    }

    SequentialAnimation {
        id: pulse
        objectName: "pulse"
        running: root.pulsing
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "opacity"; to: 0.45; duration: 700; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "opacity"; to: 1.0; duration: 700; easing.type: Easing.InOutQuad }
    }

    Row {
        id: barRow
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: 4
            delegate: Rectangle {
                required property int index
                objectName: "bar" + index
                anchors.bottom: parent.bottom
                width: 3
                height: 5 + 3 * index
                radius: 1.5
                color: index < root.bars ? root.tint : Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.22)
                Behavior on color {
                    ColorAnimation { duration: 220 }
                }
            }
        }
    }

    Rectangle {
        objectName: "slash"
        anchors.centerIn: barRow
        width: 22
        height: 1.5
        radius: 1
        rotation: -45
        color: Theme.red
        visible: root.level === "offline"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (root.hasNetwork)
                network.probeNow()
        }
    }

    ThemeToolTip {
        objectName: "tip"
        visible: area.containsMouse
        delay: 250
        text: root.hasNetwork ? network.label + "\n" + network.detail : qsTr("Connection")
    }
}
