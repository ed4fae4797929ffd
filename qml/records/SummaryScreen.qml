import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer

// "Call summary": how many calls the account handled in the analytics period
// and how they went, from the analytics service's figures. Reads only; the
// period is the one the analytics page chose.
Rectangle {
    id: page

    color: "transparent"

    // Seconds as hours and minutes; leftover seconds are dropped.
    function fmtDuration(sec) {
        if (!(sec > 0))
            return "0m"
        const h = Math.floor(sec / 3600)
        const m = Math.floor((sec % 3600) / 60)
        return h > 0 ? h + "h " + m + "m" : m + "m"
    }

    // part of whole in whole percent, halves rounded up; 0 for no whole.
    // part * 100 goes first so that 1 of 8 is exactly 12.5 and rounds to 13.
    function pct(part, whole) {
        return whole > 0 ? Math.floor(part * 100 / whole + 0.5) : 0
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

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Call summary")
                        color: Theme.text
                        font.pixelSize: 18
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "periodCaption"
                        text: analytics.range === "month" ? qsTr("Last 12 weeks") : qsTr("Last 7 days")
                        color: Theme.textDim
                        font.pixelSize: 12
                    }
                }

                AbstractButton {
                    id: sumRefresh
                    objectName: "sumRefresh"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 34
                    implicitHeight: 34
                    text: qsTr("Refresh")
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    onClicked: analytics.refresh()
                    // On the button's edge: the page clips just outside it.
                    FocusRing { shown: sumRefresh.visualFocus; cornerRadius: 9; gap: 0 }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: Rectangle {
                        radius: 9
                        color: sumRefresh.hovered ? Theme.card : "transparent"
                        border.width: 1
                        border.color: Theme.borderHard
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "refresh"
                            size: 16
                            color: sumRefresh.hovered ? Theme.text : Theme.textDim
                        }
                    }
                }
            }

            // Hero: the total, the talk time and the split by direction.
            Rectangle {
                objectName: "hero"
                Layout.fillWidth: true
                implicitHeight: heroCol.implicitHeight + 40
                radius: Theme.radiusXl
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: heroCol
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 6

                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("TOTAL CALLS DIALLED")
                        color: Theme.textFaint
                        font.pixelSize: 11
                        font.bold: true
                        font.letterSpacing: 1.2
                    }
                    Label {
                        objectName: "heroTotal"
                        Layout.alignment: Qt.AlignHCenter
                        text: String(analytics.totalCalls)
                        // The figure alone would be read without its caption.
                        Accessible.name: qsTr("Total calls dialled: %1").arg(text)
                        color: Theme.text
                        font.pixelSize: 52
                        font.weight: Font.DemiBold
                    }
                    Label {
                        objectName: "talkTime"
                        Layout.alignment: Qt.AlignHCenter
                        text: page.fmtDuration(analytics.totalDurationSec) + qsTr(" of talk time")
                        color: Theme.textDim
                        font.pixelSize: 13
                    }
                    Rectangle {
                        id: splitTrack
                        objectName: "splitBar"
                        readonly property real unit: width / Math.max(1, analytics.totalCalls)
                        visible: analytics.totalCalls > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        implicitHeight: 10
                        radius: 5
                        // The two segments cover it whole.
                        color: Qt.rgba(1, 1, 1, 0.06)

                        Rectangle {
                            id: outSegment
                            objectName: "outboundSegment"
                            width: splitTrack.unit * analytics.outboundCalls
                            height: parent.height
                            radius: 5
                            color: Theme.brand
                        }
                        Rectangle {
                            objectName: "inboundSegment"
                            x: outSegment.width
                            width: splitTrack.unit * analytics.inboundCalls
                            height: parent.height
                            radius: 5
                            color: Theme.green
                        }
                    }
                    Row {
                        objectName: "legend"
                        visible: analytics.totalCalls > 0
                        spacing: 16
                        Repeater {
                            model: [
                                { objectName: "legendOutbound", tint: Theme.brand,
                                  text: qsTr("Outbound ") + page.pct(analytics.outboundCalls, analytics.totalCalls) + "%" },
                                { objectName: "legendInbound", tint: Theme.green,
                                  text: qsTr("Inbound ") + page.pct(analytics.inboundCalls, analytics.totalCalls) + "%" }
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
                                    objectName: modelData.objectName
                                    text: modelData.text
                                    color: Theme.textDim
                                    font.pixelSize: 11
                                }
                            }
                        }
                    }
                }
            }

            GridLayout {
                objectName: "tiles"
                Layout.fillWidth: true
                columns: width < 620 ? 2 : 3
                rowSpacing: 12
                columnSpacing: 12

                StatTile {
                    objectName: "tileOutbound"
                    Layout.fillWidth: true
                    label: qsTr("TOTAL OUTBOUND")
                    icon: "arrow-up-right"
                    value: String(analytics.outboundCalls)
                    sub: page.pct(analytics.outboundCalls, analytics.totalCalls) + qsTr("% of all calls")
                    accent: Theme.brandLight
                }
                StatTile {
                    objectName: "tileInbound"
                    Layout.fillWidth: true
                    label: qsTr("TOTAL INBOUND")
                    icon: "arrow-down-left"
                    value: String(analytics.inboundCalls)
                    sub: page.pct(analytics.inboundCalls, analytics.totalCalls) + qsTr("% of all calls")
                    accent: Theme.green
                }
                StatTile {
                    objectName: "tileTransferred"
                    Layout.fillWidth: true
                    label: qsTr("TRANSFERRED")
                    icon: "shuffle"
                    value: String(analytics.transferredCalls)
                    sub: page.pct(analytics.transferredCalls, analytics.totalCalls) + qsTr("% of all calls")
                    accent: "#60a5fa"
                }
                StatTile {
                    objectName: "tileConnected"
                    Layout.fillWidth: true
                    label: qsTr("CONNECTED")
                    icon: "check"
                    value: String(analytics.connectedCalls)
                    sub: page.pct(analytics.connectedCalls, analytics.totalCalls) + qsTr("% connect rate")
                    accent: Theme.green
                }
                StatTile {
                    objectName: "tileNotConnected"
                    Layout.fillWidth: true
                    label: qsTr("NOT CONNECTED")
                    icon: "phone-off"
                    value: String(analytics.missedCalls)
                    sub: page.pct(analytics.missedCalls, analytics.totalCalls) + qsTr("% of all calls")
                    accent: Theme.red
                }
                StatTile {
                    objectName: "tileAverage"
                    Layout.fillWidth: true
                    label: qsTr("AVG CALL LENGTH")
                    icon: "clock"
                    value: page.fmtDuration(analytics.avgDurationSec)
                    sub: qsTr("across connected calls")
                    accent: Theme.amber
                }
            }

            // Nothing to count yet; held back while a refresh runs.
            ColumnLayout {
                objectName: "emptyState"
                Layout.fillWidth: true
                Layout.topMargin: 20
                visible: !analytics.loading && analytics.totalCalls === 0
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 34
                    implicitHeight: 34
                    name: "bar-chart"
                    size: 34
                    color: Theme.textFaint
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("No calls in this period yet")
                    color: Theme.textDim
                    font.pixelSize: 14
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Place a call and the numbers will show up here.")
                    color: Theme.textFaint
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
