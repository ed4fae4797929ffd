import QtQuick
import QtQml.Models
import QtQuick.Controls
import "ListSync.js" as ListSync

// The live transcript of the current call as a chat: the caller's lines on
// the left, the agent's on the right, the newest line kept in view. A line
// still being recognised shows dimmed and in italics until it is final.
// The host sets `live`, which only chooses the text shown while there are no
// lines.
Item {
    id: root

    property bool live: false

    // The engine re-issues the whole transcript on every change; the rows
    // follow it in place, so a line that grows or turns final keeps its row.
    ListModel { id: lines }

    function _sync() {
        ListSync.syncByIndex(lines, call.transcript, function(l) {
            return {
                speaker: l && l.speaker !== undefined && l.speaker !== null ? String(l.speaker) : "",
                text: l && l.text !== undefined && l.text !== null ? String(l.text) : "",
                agent: !!(l && l.agent),
                interim: !!l && l.interim === true
            }
        })
    }

    // The lines there already are go in before the list gets its model: the
    // list lays them out at once and opens at the end (its count changes).
    Component.onCompleted: {
        _sync()
        chat.model = lines
    }

    Connections {
        target: call
        function onTranscriptChanged() {
            root._sync()
            chat.followEnd = true
            chat.positionViewAtEnd()
        }
    }

    ListView {
        id: chat
        objectName: "chat"
        readonly property bool overflow: contentHeight > height
        readonly property real wrapLimit: Math.min(0.74 * width, 460)

        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 14
        anchors.topMargin: 8
        clip: true
        spacing: 8
        cacheBuffer: 6000
        ScrollBar.vertical: VScrollBar {}

        // A line that grows (interim to final, a longer interim) grows its
        // row after the list was placed at the end: the list follows its
        // end until the agent scrolls it.
        property bool followEnd: true
        onCountChanged: { followEnd = true; positionViewAtEnd() }
        onContentHeightChanged: if (followEnd) positionViewAtEnd()
        onHeightChanged: if (followEnd) positionViewAtEnd()
        onMovementStarted: followEnd = false

        // A stop while it has lines: Up and Down scroll it, End goes back
        // to the newest line and follows it again.
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Transcript")
        activeFocusOnTab: count > 0
        keyNavigationEnabled: false
        function scrollBy(dy) {
            followEnd = false
            const maxY = Math.max(originY, originY + contentHeight - height)
            contentY = Math.max(originY, Math.min(contentY + dy, maxY))
        }
        Keys.onUpPressed: scrollBy(-40)
        Keys.onDownPressed: scrollBy(40)
        Keys.onPressed: function(event) {
            if (event.key === Qt.Key_End) {
                followEnd = true
                positionViewAtEnd()
                event.accepted = true
            }
        }

        add: Transition {
            NumberAnimation { properties: "opacity,y"; from: 0; duration: 220 }
        }

        delegate: Item {
            id: rowItem
            required property string speaker
            required property string text
            required property bool agent
            required property bool interim
            readonly property bool mine: agent

            objectName: "row"
            width: chat.overflow ? chat.width - 14 : chat.width
            height: bubbleCol.implicitHeight
            // One line read out: who said what, and whether it is final.
            Accessible.role: Accessible.StaticText
            Accessible.name: rowItem.interim ? qsTr("%1: %2 (still being recognised)").arg(rowItem.speaker).arg(rowItem.text)
                                             : qsTr("%1: %2").arg(rowItem.speaker).arg(rowItem.text)

            Column {
                id: bubbleCol
                width: rowItem.width
                spacing: 3

                Text {
                    objectName: "speaker"
                    x: rowItem.mine ? bubbleCol.width - width - 8 : 8
                    text: rowItem.speaker
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.bold: true
                    // The mint of the dark mode is unreadable on the light
                    // mode's pale card: there the theme's green stands in.
                    color: rowItem.mine ? Theme.brandLight : (Theme.dark ? "#6ee7b7" : Theme.green)
                }

                Item {
                    width: bubbleCol.width
                    height: bubble.height

                    ChatBubble {
                        id: bubble
                        objectName: "bubble"
                        x: rowItem.mine ? parent.width - width : 0
                        width: label.width + 26
                        height: label.height + 18
                        radius: 18
                        sharpRadius: 5
                        mine: rowItem.mine
                        leftPadding: 13
                        topPadding: 9
                        opacity: rowItem.interim ? 0.55 : 1.0
                        useGradient: rowItem.mine
                        gradientTop: Theme.brand
                        gradientBottom: Theme.brandDark
                        color: rowItem.mine ? "transparent" : Theme.surface
                        borderWidth: 1
                        // A white hairline vanishes around a white bubble on
                        // the light mode's card: there it is black at the same strength.
                        borderColor: rowItem.mine ? "transparent" : (Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.06))

                        Text {
                            id: label
                            objectName: "label"
                            text: rowItem.text + (rowItem.interim ? " …" : "")
                            textFormat: Text.PlainText
                            width: Math.min(implicitWidth, chat.wrapLimit)
                            wrapMode: Text.Wrap
                            color: rowItem.mine ? "white" : Theme.text
                            font.pixelSize: 14
                            font.italic: rowItem.interim
                            lineHeight: 1.2
                        }
                    }
                }
            }
        }
    }

    // Around the list, outside its scrolling content.
    Item {
        anchors.fill: chat
        FocusRing { shown: chat.activeFocus; cornerRadius: 10; gap: 2 }
    }

    Column {
        objectName: "emptyState"
        anchors.centerIn: chat
        spacing: 10
        visible: chat.count === 0

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "message"
            size: 38
            color: Theme.textFaint
            opacity: 0.7
        }
        Label {
            objectName: "emptyText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, chat.width)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.live ? qsTr("Listening… transcript appears here in real time") : qsTr("Transcript will appear here")
            color: Theme.textFaint
            font.pixelSize: 13
        }
    }
}
