import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "HistoryLogic.js" as Logic

// The history page's right-hand column: the opened call's facts, its
// transcript and the prospect it belongs to, or a hint while no call is
// open. Formats dates, durations and statuses through the page's functions.
ColumnLayout {
    id: detail
    objectName: "detail"
    required property Rectangle page

    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 16

    readonly property bool open: history.openCallId !== ""
    readonly property var cur: history.currentCall || ({})

    // One label and value line of the Call Info card; hidden while the value
    // is empty.
    component InfoRow: RowLayout {
        id: info
        property string k
        property string v
        property bool mono: false

        Layout.fillWidth: true
        visible: v !== ""
        spacing: 10

        Label {
            id: keyText
            Layout.preferredWidth: 92
            text: info.k
            color: Theme.textDim
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "value"
            Layout.maximumWidth: 230
            horizontalAlignment: Text.AlignRight
            text: info.v
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 11
            font.bold: true
            font.family: info.mono ? "monospace" : keyText.font.family
            elide: Text.ElideRight
            Accessible.name: info.k + ": " + info.v
        }
    }


    Item {
        objectName: "detailEmpty"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !detail.open
        Column {
            anchors.centerIn: parent
            spacing: 10
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "folder"
                size: 40
                color: Theme.textFaint
                opacity: 0.7
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, detail.width)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Select a call to see its transcript & data")
                color: Theme.textFaint
                font.pixelSize: 13
            }
        }
    }

    // Call Info
    Rectangle {
        id: infoCard
        objectName: "infoCard"
        Layout.fillWidth: true
        implicitHeight: infoCol.implicitHeight + 24
        visible: detail.open
        radius: Theme.radiusXl
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        function text(v) { return (v === undefined || v === null) ? "" : String(v) }

        ColumnLayout {
            id: infoCol
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: qsTr("CALL INFO")
                    color: Theme.textFaint
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.5
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    id: pill
                    objectName: "statusPill"
                    readonly property string status: infoCard.text(detail.cur.status)
                    visible: status !== ""
                    implicitHeight: 18
                    implicitWidth: pillText.implicitWidth + 16
                    radius: 9
                    // A white wash does not show on the light theme's
                    // white card: there the pill is washed black at
                    // a like strength.
                    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.03)
                    border.width: 1
                    border.color: page.statusColor(status)
                    Label {
                        id: pillText
                        anchors.centerIn: parent
                        text: page.statusLabel(pill.status)
                        textFormat: Text.PlainText
                        color: page.statusColor(pill.status)
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }

            InfoRow {
                objectName: "infoFrom"
                k: qsTr("From")
                v: infoCard.text(detail.cur.phoneFrom)
                mono: true
            }
            InfoRow {
                objectName: "infoTo"
                k: qsTr("To")
                v: infoCard.text(detail.cur.phoneTo)
                mono: true
            }
            InfoRow {
                objectName: "infoDate"
                k: qsTr("Date")
                v: page.fmtDate(detail.cur.createdAt)
            }
            InfoRow {
                objectName: "infoTime"
                k: qsTr("Time")
                v: page.fmtClock(detail.cur.createdAt)
            }
            InfoRow {
                objectName: "infoDuration"
                k: qsTr("Duration")
                v: detail.cur.duration > 0 ? page.fmtDurLong(detail.cur.duration) : ""
            }
            InfoRow {
                objectName: "infoBillDuration"
                k: qsTr("Bill duration")
                v: detail.cur.billDuration > 0 ? page.fmtDurLong(detail.cur.billDuration) : ""
            }
            InfoRow {
                objectName: "infoBilling"
                k: qsTr("Billing")
                v: detail.cur.hasBilling === true ? Number(detail.cur.billing).toFixed(3) + qsTr(" credits") : ""
                mono: true
            }
            InfoRow {
                objectName: "infoHangUp"
                k: qsTr("Hang up")
                v: infoCard.text(detail.cur.hangUpSource)
            }
            InfoRow {
                objectName: "infoAgent"
                k: qsTr("Agent")
                v: infoCard.text(detail.cur.agentName)
            }
            // What the wrap-up chose is kept on this computer and goes to
            // the server once it takes it; a day on, it is given up.
            InfoRow {
                objectName: "infoUnsent"
                k: qsTr("Wrap-up")
                v: detail.cur.unsent === true ? qsTr("Not saved to the server yet")
                   : detail.cur.notSaved === true ? qsTr("Not saved to the server") : ""
            }
        }
    }

    // Transcript
    Rectangle {
        id: transcriptCard
        objectName: "transcriptCard"
        Layout.fillWidth: true
        Layout.fillHeight: !contactCard.expanded
        Layout.minimumHeight: 110
        Layout.preferredHeight: contactCard.expanded ? 150 : 110
        visible: detail.open
        radius: Theme.radiusXl
        color: Theme.surfaceDeep
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6

            Label {
                text: qsTr("TRANSCRIPT")
                color: Theme.textFaint
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.5
            }
            LoadingBar {
                objectName: "detailLoading"
                Layout.fillWidth: true
                Layout.topMargin: 2
                running: history.loadingDetail
            }
            Label {
                objectName: "noTranscript"
                Layout.fillWidth: true
                visible: !history.loadingDetail && history.messages.length === 0
                topPadding: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("No transcript for this call")
                color: Theme.textFaint
                font.pixelSize: 12
            }
            ListView {
                id: tx
                objectName: "tx"
                readonly property bool overflow: contentHeight > height
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: history.messages
                ScrollBar.vertical: VScrollBar {}

                delegate: Item {
                    id: mrow
                    required property var modelData
                    required property int index
                    readonly property bool mine: modelData.agent === true
                    readonly property string content: typeof modelData.content === "string" ? modelData.content : ""
                    objectName: "msg" + index
                    // Clear of the scroll bar, which would cover the
                    // agent's label and bubble edge.
                    width: tx.overflow ? tx.width - 14 : tx.width
                    height: speaker.implicitHeight + 2 + mb.height

                    Label {
                        id: speaker
                        objectName: "speaker"
                        anchors.right: mrow.mine ? parent.right : undefined
                        anchors.rightMargin: 6
                        anchors.left: mrow.mine ? undefined : parent.left
                        anchors.leftMargin: 6
                        text: mrow.mine ? qsTr("Agent") : qsTr("Caller")
                        color: mrow.mine ? Theme.brandLight : page.inboundColor
                        font.pixelSize: 10
                        font.bold: true
                    }

                    ChatBubble {
                        id: mb
                        objectName: "bubble"
                        anchors.top: speaker.bottom
                        anchors.topMargin: 2
                        anchors.right: mrow.mine ? parent.right : undefined
                        anchors.left: mrow.mine ? undefined : parent.left
                        width: ml.width + 24
                        height: ml.height + 16
                        radius: 16
                        sharpRadius: 5
                        mine: mrow.mine
                        leftPadding: 12
                        topPadding: 8
                        useGradient: mrow.mine
                        gradientTop: Theme.brand
                        gradientBottom: Theme.brandDark
                        color: mrow.mine ? "transparent" : Theme.surface
                        borderWidth: mrow.mine ? 0 : 1
                        borderColor: Qt.rgba(1, 1, 1, 0.06)

                        Text {
                            id: ml
                            objectName: "messageText"
                            width: Math.min(implicitWidth, tx.width * 0.74)
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            text: mrow.content
                            textFormat: Text.PlainText
                            color: mrow.mine ? "white" : Theme.text
                            font.pixelSize: 14
                            lineHeight: 1.15
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Accessible.description: speaker.text
                        }
                    }
                }
            }
        }
    }

    // Contact
    Rectangle {
        id: contactCard
        objectName: "contactCard"

        property bool expanded: false
        readonly property int collapsedCount: 3
        readonly property var allData: (history.prospect && Array.isArray(history.prospect.data))
                                       ? history.prospect.data : []
        readonly property int totalRows: allData.length
        readonly property var heights: Logic.contactHeights(totalRows)
        readonly property bool hasMore: heights.hasMore
        readonly property var shownData: expanded ? allData : allData.slice(0, collapsedCount)
        readonly property int rowUnit: 32
        readonly property int chromeH: heights.chromeH
        readonly property int fullH: heights.fullH
        readonly property int collapsedH: heights.collapsedH
        property string _lastCallId: ""

        readonly property string pname: (history.prospect && typeof history.prospect.name === "string")
                                        ? history.prospect.name : ""
        readonly property string pphone: (history.prospect && typeof history.prospect.phone === "string")
                                         ? history.prospect.phone : ""
        readonly property string pgroup: (history.prospect && typeof history.prospect.group === "string")
                                         ? history.prospect.group : ""

        Layout.fillWidth: true
        Layout.fillHeight: expanded
        Layout.preferredHeight: expanded ? fullH : collapsedH
        Layout.minimumHeight: expanded ? 140 : 0
        Layout.maximumHeight: fullH
        visible: detail.open && pname !== ""
        radius: Theme.radiusXl
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        clip: true

        // A newly opened call (or none) starts collapsed; further
        // updates of the same call keep the expansion.
        Connections {
            target: history
            function onDetailChanged() {
                if (history.openCallId !== contactCard._lastCallId) {
                    contactCard._lastCallId = history.openCallId
                    contactCard.expanded = false
                }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Icon {
                    name: "user"
                    size: 14
                    color: Theme.brandLight
                }
                Label {
                    text: qsTr("CONTACT")
                    color: Theme.textFaint
                    font.pixelSize: 10
                    font.bold: true
                    font.letterSpacing: 1.5
                }
                // The group stands at the right of the free width:
                // whole while it fits there, elided only when not.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: groupText.implicitHeight
                    Label {
                        id: groupText
                        objectName: "groupText"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width)
                        visible: contactCard.pgroup !== ""
                        text: contactCard.pgroup
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: 10
                        elide: Text.ElideRight
                    }
                }
            }
            Label {
                objectName: "nameLine"
                Layout.fillWidth: true
                text: contactCard.pname + (contactCard.pphone !== "" ? "   ·   " + contactCard.pphone : "")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
                elide: Text.ElideRight
            }
            ListView {
                id: contactList
                objectName: "contactList"
                readonly property bool overflow: contentHeight > height
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 2
                interactive: contactCard.expanded
                boundsBehavior: Flickable.StopAtBounds
                model: contactCard.shownData
                ScrollBar.vertical: VScrollBar { interactive: contactCard.expanded }

                delegate: RowLayout {
                    id: prow
                    required property var modelData
                    objectName: "prow"
                    width: contactList.overflow ? contactList.width - 14 : contactList.width
                    height: 30
                    spacing: 12
                    Label {
                        Layout.preferredWidth: 150
                        text: prow.modelData && prow.modelData.key !== undefined ? String(prow.modelData.key) : ""
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    Label {
                        Layout.fillWidth: true
                        text: prow.modelData && prow.modelData.value !== undefined ? String(prow.modelData.value) : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 12
                        font.bold: true
                        elide: Text.ElideRight
                    }
                }
            }
            AbstractButton {
                id: toggle
                objectName: "contactToggle"
                Layout.fillWidth: true
                implicitHeight: 28
                visible: contactCard.hasMore
                hoverEnabled: true
                text: contactCard.expanded ? qsTr("Show less")
                                           : qsTr("Show all %1 fields").arg(contactCard.totalRows)
                onClicked: contactCard.expanded = !contactCard.expanded
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                background: Rectangle {
                    radius: 9
                    // White at 3 % and 7 % vanishes on the light theme's
                    // white card, and so would the hover: there the
                    // toggle is black at slightly lower strengths.
                    color: Theme.dark ? Qt.rgba(1, 1, 1, toggle.hovered ? 0.07 : 0.03)
                                      : Qt.rgba(0, 0, 0, toggle.hovered ? 0.05 : 0.02)
                    border.width: 1
                    border.color: Theme.border
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: toggle.text
                            color: Theme.brandLight
                            font.pixelSize: 11
                            font.bold: true
                        }
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: contactCard.expanded ? "chevron-up" : "chevron-down"
                            size: 14
                            color: Theme.brandLight
                        }
                    }
                }
            }
        }
    }
}
