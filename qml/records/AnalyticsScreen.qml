import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer

// The "Calls" page: the account's call figures for this week or the last
// twelve weeks. Everything shown is the analytics service's; the page only
// writes its `range` (the period switch) and asks it to refresh.
Rectangle {
    id: page

    color: "transparent"

    // Seconds as hours and minutes, leftover seconds dropped; a duration
    // under a minute (short calls' average) in whole seconds.
    function fmtDuration(sec) {
        if (!(sec > 0))
            return "0m"
        if (sec < 60)
            return Math.floor(sec) + "s"
        const h = Math.floor(sec / 3600)
        const m = Math.floor((sec % 3600) / 60)
        return h > 0 ? h + "h " + m + "m" : m + "m"
    }

    Component.onCompleted: analytics.refresh()

    Flickable {
        id: flick
        objectName: "flick"

        readonly property bool overflow: contentHeight > height

        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadH
        anchors.rightMargin: Theme.pagePadH
        anchors.topMargin: Theme.pagePadV
        anchors.bottomMargin: Theme.pagePadV
        clip: true
        // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
        SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
        contentWidth: width
        contentHeight: col.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: VScrollBar {}

        FocusScroller { flickable: flick }

        ColumnLayout {
            id: col
            objectName: "column"
            width: flick.width - (flick.overflow ? 14 : 0)
            spacing: 16

            // Toolbar: period switch, loading note, refresh.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Rectangle {
                    id: periodSwitch
                    objectName: "periodSwitch"
                    // The ring goes round the pair: one drawn round the chosen
                    // half would vanish against its fill in the light mode. It
                    // lies within the box's edge, as the page clips at the box.
                    property bool keyFocus: false
                    FocusRing { shown: periodSwitch.keyFocus; cornerRadius: 8; gap: -1 }
                    implicitWidth: segments.implicitWidth + 6
                    implicitHeight: 34
                    radius: 9
                    color: Theme.card
                    border.width: 1
                    border.color: Theme.borderHard

                    Row {
                        id: segments
                        anchors.centerIn: parent
                        Repeater {
                            id: segmentRepeater
                            model: [
                                { key: "week", text: qsTr("This week") },
                                { key: "month", text: qsTr("By week") }
                            ]
                            // Radio buttons, so that a screen reader hears a choice
                            // of two and which one is chosen.
                            delegate: RadioButton {
                                id: seg
                                required property var modelData
                                readonly property bool active: analytics.range === modelData.key
                                objectName: "period_" + modelData.key
                                width: 96
                                height: 28
                                text: modelData.text
                                hoverEnabled: true
                                padding: 0
                                indicator: null
                                // The chosen period is the service's range; a
                                // click shows it again through the binding.
                                autoExclusive: false
                                checked: seg.active
                                function choose() {
                                    // The service refreshes on a change only.
                                    if (analytics.range !== modelData.key)
                                        analytics.range = modelData.key
                                }
                                onClicked: {
                                    choose()
                                    checked = Qt.binding(function() { return seg.active })
                                }
                                // One Tab stop for the pair, the chosen period;
                                // Left and Right move to the other and choose it.
                                // A focused half stays a stop until it loses the
                                // focus (a click may choose the other meanwhile).
                                focusPolicy: seg.active || seg.activeFocus ? Qt.TabFocus : Qt.NoFocus
                                Keys.onLeftPressed: seg.step()
                                Keys.onRightPressed: seg.step()
                                function step() {
                                    // Focused first: this half stops being a Tab
                                    // stop only once it has lost the focus.
                                    const other = segmentRepeater.itemAt(seg.modelData.key === "week" ? 1 : 0)
                                    other.forceActiveFocus(Qt.TabFocusReason)
                                    other.choose()
                                }
                                onVisualFocusChanged: periodSwitch.keyFocus = visualFocus
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                background: Rectangle {
                                    radius: 7
                                    // A white hover does not show inside the light
                                    // theme's white switch: there it is black.
                                    color: seg.active ? Theme.brand
                                         : seg.hovered ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.05))
                                         : "transparent"
                                    Behavior on color { ColorAnimation { duration: Theme.durFast } }
                                }
                                contentItem: Label {
                                    Accessible.ignored: true
                                    text: seg.text
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    font.pixelSize: 12
                                    font.bold: seg.active
                                    color: seg.active ? "white" : Theme.textDim
                                }
                            }
                        }
                    }
                }

                Item { Layout.fillWidth: true }

                Label {
                    objectName: "loadingNote"
                    visible: analytics.loading
                    text: qsTr("Loading…")
                    color: Theme.textDim
                    font.pixelSize: 12
                }

                AbstractButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    implicitWidth: 34
                    implicitHeight: 34
                    text: qsTr("Refresh")
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    onClicked: analytics.refresh()
                    // On the button's edge: the page clips just outside it.
                    FocusRing { shown: refreshButton.visualFocus; cornerRadius: 9; gap: 0 }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: Rectangle {
                        radius: 9
                        color: refreshButton.hovered ? Theme.card : "transparent"
                        border.width: 1
                        border.color: Theme.borderHard
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "refresh"
                            size: 16
                            color: refreshButton.hovered ? Theme.text : Theme.textDim
                        }
                    }
                }
            }

            // The service's failure text of the last refresh.
            Rectangle {
                objectName: "errorStrip"
                Layout.fillWidth: true
                implicitHeight: 40
                visible: analytics.error !== ""
                radius: Theme.radius
                color: Qt.rgba(0.898, 0.282, 0.302, 0.12)
                border.width: 1
                border.color: Qt.rgba(0.898, 0.282, 0.302, 0.4)

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Icon {
                        name: "x"
                        size: 14
                        implicitWidth: 14
                        implicitHeight: 14
                        color: Theme.red
                    }
                    Label {
                        objectName: "errorText"
                        Layout.fillWidth: true
                        text: analytics.error
                        textFormat: Text.PlainText
                        // The pale red reads on the dark canvas; the light one
                        // takes the theme's red.
                        color: Theme.dark ? "#fca5a5" : Theme.red
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }

            GridLayout {
                id: tiles
                objectName: "tiles"
                Layout.fillWidth: true
                columns: width < 620 ? 2 : 4
                rowSpacing: 12
                columnSpacing: 12

                StatTile {
                    objectName: "tileTotal"
                    Layout.fillWidth: true
                    label: qsTr("TOTAL CALLS")
                    icon: "phone"
                    value: String(analytics.totalCalls)
                    accent: Theme.brandLight
                }
                StatTile {
                    objectName: "tileConnected"
                    Layout.fillWidth: true
                    label: qsTr("CONNECTED")
                    icon: "check"
                    value: String(analytics.connectedCalls)
                    // Whole percent, halves up; part * 100 first keeps 12.5 exact.
                    sub: analytics.totalCalls > 0
                         ? Math.floor(analytics.connectedCalls * 100 / analytics.totalCalls + 0.5) + qsTr("% connect rate")
                         : ""
                    accent: Theme.green
                }
                StatTile {
                    objectName: "tileTalkTime"
                    Layout.fillWidth: true
                    label: qsTr("TALK TIME")
                    icon: "clock"
                    value: page.fmtDuration(analytics.totalDurationSec)
                    sub: qsTr("avg ") + page.fmtDuration(analytics.avgDurationSec)
                    accent: Theme.amber
                }
                StatTile {
                    objectName: "tileTransferred"
                    Layout.fillWidth: true
                    label: qsTr("TRANSFERRED")
                    icon: "shuffle"
                    value: String(analytics.transferredCalls)
                    accent: "#60a5fa"
                }
            }

            // Call volume per day or per week, outbound stacked on inbound.
            Rectangle {
                objectName: "chartCard"
                Layout.fillWidth: true
                implicitHeight: chartCol.implicitHeight + 32
                radius: Theme.radiusLg
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: chartCol
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 14

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            objectName: "chartTitle"
                            Layout.fillWidth: true
                            text: analytics.range === "month" ? qsTr("Call volume by week") : qsTr("Call volume by day")
                            color: Theme.text
                            font.pixelSize: 14
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        Repeater {
                            model: [
                                { text: qsTr("Outbound"), tint: Theme.brand },
                                { text: qsTr("Inbound"), tint: Theme.green }
                            ]
                            delegate: Row {
                                required property var modelData
                                spacing: 5
                                Rectangle {
                                    width: 8
                                    height: 8
                                    radius: 2
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: modelData.tint
                                }
                                Label {
                                    text: modelData.text
                                    color: Theme.textDim
                                    font.pixelSize: 11
                                }
                            }
                        }
                    }

                    Item {
                        id: bars
                        objectName: "bars"
                        readonly property int count: analytics.series.length
                        readonly property real columnWidth: count > 0 ? (width - 8 * (count - 1)) / count : 0
                        readonly property int peak: Math.max(1, analytics.seriesPeak)
                        Layout.fillWidth: true
                        implicitHeight: 168

                        Repeater {
                            model: analytics.series
                            delegate: Item {
                                id: bucket
                                required property var modelData
                                required property int index
                                readonly property int total: modelData.total
                                readonly property real frac: total / bars.peak
                                objectName: "bucket" + index
                                x: index * (bars.columnWidth + 8)
                                width: bars.columnWidth
                                height: bars.height
                                // One read-out per column: its day or week and its counts.
                                Accessible.role: Accessible.StaticText
                                Accessible.name: qsTr("%1: %2 calls, %3 outbound, %4 inbound")
                                                 .arg(bucket.modelData.label).arg(bucket.total)
                                                 .arg(bucket.modelData.outbound || 0).arg(bucket.modelData.inbound || 0)

                                Label {
                                    id: totalText
                                    objectName: "total"
                                    Accessible.ignored: true
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: String(bucket.total)
                                    font.pixelSize: 11
                                    font.bold: bucket.total > 0
                                    color: bucket.total > 0 ? Theme.text : Theme.textFaint
                                }
                                Item {
                                    id: barArea
                                    objectName: "barArea"
                                    anchors.top: totalText.bottom
                                    anchors.topMargin: 6
                                    anchors.bottom: dayText.top
                                    anchors.bottomMargin: 6
                                    width: parent.width

                                    // An empty slot still reads as one.
                                    Rectangle {
                                        objectName: "baseline"
                                        visible: bucket.total <= 0
                                        anchors.bottom: parent.bottom
                                        width: parent.width
                                        height: 2
                                        radius: 1
                                        color: Theme.borderHard
                                    }
                                    Item {
                                        id: stack
                                        objectName: "stack"
                                        visible: bucket.total > 0
                                        anchors.bottom: parent.bottom
                                        width: parent.width
                                        height: bucket.total > 0 ? barArea.height * bucket.frac : 0

                                        Rectangle {
                                            objectName: "outboundPart"
                                            visible: bucket.modelData.outbound > 0
                                            anchors.top: parent.top
                                            width: parent.width
                                            height: visible ? stack.height * bucket.modelData.outbound / bucket.total : 0
                                            radius: 5
                                            color: Theme.brand
                                        }
                                        Rectangle {
                                            objectName: "inboundPart"
                                            visible: bucket.modelData.inbound > 0
                                            anchors.bottom: parent.bottom
                                            width: parent.width
                                            height: visible ? stack.height * bucket.modelData.inbound / bucket.total : 0
                                            radius: 5
                                            color: Theme.green
                                        }
                                    }
                                }
                                Label {
                                    id: dayText
                                    objectName: "label"
                                    Accessible.ignored: true
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: bucket.modelData.label
                                    textFormat: Text.PlainText
                                    font.pixelSize: 10
                                    color: Theme.textFaint
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                        }
                    }
                }
            }

            // Calls by disposition, highest count first.
            Rectangle {
                objectName: "dispositionCard"
                Layout.fillWidth: true
                implicitHeight: dispCol.implicitHeight + 32
                radius: Theme.radiusLg
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: dispCol
                    readonly property int peak: analytics.dispositions.length > 0
                                                ? Math.max(1, analytics.dispositions[0].count) : 1
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 12

                    Label {
                        text: qsTr("Call dispositions")
                        color: Theme.text
                        font.pixelSize: 14
                        font.bold: true
                    }

                    Repeater {
                        model: analytics.dispositions
                        delegate: RowLayout {
                            id: dispRow
                            required property var modelData
                            required property int index
                            objectName: "disposition" + index
                            Layout.fillWidth: true
                            spacing: 10
                            Accessible.role: Accessible.StaticText
                            Accessible.name: qsTr("%1: %2").arg(dispRow.modelData.label).arg(dispRow.modelData.count)
                            Label {
                                Accessible.ignored: true
                                Layout.preferredWidth: 120
                                Layout.maximumWidth: 120
                                text: dispRow.modelData.label
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                            Rectangle {
                                id: track
                                Layout.fillWidth: true
                                implicitHeight: 8
                                radius: 4
                                // A white track would be invisible on the light
                                // theme's white card: there it is black at the
                                // same strength.
                                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.06)
                                Rectangle {
                                    objectName: "dispositionBar"
                                    width: track.width * dispRow.modelData.count / dispCol.peak
                                    height: parent.height
                                    radius: 4
                                    color: Theme.brandLight
                                }
                            }
                            Label {
                                Accessible.ignored: true
                                Layout.preferredWidth: 36
                                horizontalAlignment: Text.AlignRight
                                text: String(dispRow.modelData.count)
                                color: Theme.textDim
                                font.pixelSize: 12
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "dispositionsEmpty"
                        Layout.fillWidth: true
                        visible: analytics.dispositions.length === 0
                        spacing: 6
                        Label {
                            text: qsTr("No dispositions recorded yet.")
                            color: Theme.textDim
                            font.pixelSize: 12
                        }
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Set one at the end of a call to see the breakdown here.")
                            color: Theme.textFaint
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}
