import QtQuick

// The health panel at the foot of the navigation rail: account, inbound
// stream, microphone (with a live level and Test/Stop) and availability,
// each with an icon tinted green, amber or red.
Column {
    id: root

    readonly property bool loggedIn: app.loggedIn
    readonly property bool receiving: incoming.connected
    readonly property bool available: availability.isAvailable
    // Whether the service is reached (the session's judgement): availability
    // is known only then.
    readonly property string reach: app.serviceReach
    readonly property bool micOk: micCheck.state === "ok"
    readonly property bool micChecking: micCheck.state === "checking"
    readonly property bool micBad: micCheck.state === "denied" || micCheck.state === "nomic"
                                   || micCheck.state === "silent"
    readonly property color okC: Theme.green
    readonly property color warnC: Theme.amber
    readonly property color badC: Theme.red

    readonly property var micLook: ({
        "ok": { glyph: "mic", tint: okC, text: qsTr("Mic") },
        "checking": { glyph: "mic", tint: warnC, text: qsTr("Checking…") },
        "denied": { glyph: "mic-off", tint: badC, text: qsTr("Mic blocked") },
        "nomic": { glyph: "mic-off", tint: badC, text: qsTr("No mic") },
        "silent": { glyph: "mic-off", tint: badC, text: qsTr("Mic silent") },
        // The check waits on an audio server that does not answer.
        "noserver": { glyph: "mic", tint: warnC, text: qsTr("The audio server does not answer") }
    })
    readonly property var mic: micLook.hasOwnProperty(micCheck.state) ? micLook[micCheck.state]
                                                                       : { glyph: "mic", tint: badC, text: qsTr("Mic") }

    function clamp(v) {
        return Math.max(0, Math.min(1, v))
    }

    component StatusRow: Item {
        id: statusRow
        property string glyph
        property string text
        property color tint
        width: parent ? parent.width : 0
        implicitHeight: Math.max(rowIcon.implicitHeight, rowText.implicitHeight)

        Accessible.role: Accessible.StaticText
        Accessible.name: text

        Icon {
            id: rowIcon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: statusRow.glyph
            size: 15
            strokeWidth: 1.8
            color: statusRow.tint
        }
        Text {
            id: rowText
            anchors.left: rowIcon.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: statusRow.text
            color: Theme.textDim
            font.pixelSize: 12
            elide: Text.ElideRight
        }
    }

    spacing: 9

    Item {
        width: root.width
        height: 1
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            color: Theme.border
        }
    }

    Item {
        width: root.width
        height: caption.implicitHeight + 2
        Text {
            id: caption
            x: 14
            y: 2
            text: qsTr("STATUS")
            color: Theme.textFaint
            font.pixelSize: 10
            font.bold: true
        }
    }

    StatusRow {
        objectName: "accountRow"
        glyph: "user"
        text: qsTr("Account")
        tint: root.loggedIn ? root.okC : root.badC
    }

    StatusRow {
        objectName: "inboundRow"
        glyph: "signal"
        text: root.receiving ? qsTr("Receiving") : qsTr("No inbound")
        tint: root.receiving ? root.okC : root.badC
    }

    Item {
        objectName: "micBlock"
        width: root.width
        height: micColumn.implicitHeight

        Column {
            id: micColumn
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 12
            spacing: 5

            Item {
                width: parent.width
                height: Math.max(micIcon.implicitHeight, micText.implicitHeight, testText.implicitHeight)

                Icon {
                    id: micIcon
                    objectName: "micIcon"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.mic.glyph
                    size: 15
                    strokeWidth: 1.8
                    color: root.mic.tint
                }
                Text {
                    id: micText
                    objectName: "micText"
                    anchors.left: micIcon.right
                    anchors.leftMargin: 10
                    anchors.right: testText.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.mic.text
                    color: Theme.textDim
                    font.pixelSize: 12
                    // A longer state (the audio server not answering) takes
                    // a few lines rather than being cut.
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    // Heard whole, also where the rail cuts it short.
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: testText
                    objectName: "micTest"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: micCheck.metering ? qsTr("Stop") : qsTr("Test")
                    color: Theme.brand
                    font.pixelSize: 11
                    font.bold: true

                    Accessible.role: Accessible.Button
                    Accessible.name: micCheck.metering ? qsTr("Stop microphone test") : qsTr("Test microphone")

                    MouseArea {
                        objectName: "micTestArea"
                        anchors.fill: parent
                        anchors.margins: -5
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (micCheck.metering)
                                micCheck.stopMeter()
                            else
                                micCheck.startMeter()
                        }
                    }
                }
            }

            Rectangle {
                objectName: "meterTrack"
                x: 25
                width: parent.width - 25
                height: 4
                radius: 2
                color: Theme.cardInput

                Rectangle {
                    objectName: "meterFill"
                    height: parent.height
                    radius: 2
                    width: parent.width * root.clamp(micCheck.level * 1.6)
                    color: micCheck.level > 0.62 ? root.badC : micCheck.level > 0.22 ? root.warnC : root.okC
                    Behavior on width {
                        NumberAnimation { duration: 55 }
                    }
                }
            }
        }
    }

    StatusRow {
        objectName: "availabilityRow"
        glyph: root.reach === "reached" && root.available ? "check" : "clock"
        text: root.reach === "unreached" ? qsTr("Reconnecting…")
            : root.reach !== "reached" ? qsTr("Connecting…")
            : root.available ? qsTr("Available") : qsTr("Unavailable")
        tint: root.reach === "unreached" ? root.badC
            : root.reach === "reached" && root.available ? root.okC : root.warnC
    }
}
