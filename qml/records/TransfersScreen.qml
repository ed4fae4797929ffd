import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer

// "Call transfers": how many calls of the analytics period were transferred
// and what share of all calls that is, from the analytics service's figures.
Rectangle {
    id: page

    color: "transparent"

    // part of whole in whole percent, halves rounded up; 0 for no whole.
    // part * 100 goes first so that 5 of 40 is exactly 12.5 and rounds to 13.
    function pct(part, whole) {
        return whole > 0 ? Math.floor(part * 100 / whole + 0.5) : 0
    }

    readonly property int share: pct(analytics.transferredCalls, analytics.totalCalls)
    // Never negative, even should the transfers outnumber the calls.
    readonly property int notTransferred: Math.max(0, analytics.totalCalls - analytics.transferredCalls)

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
                        text: qsTr("Call transfers")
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
                    id: trRefresh
                    objectName: "trRefresh"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 34
                    implicitHeight: 34
                    text: qsTr("Refresh")
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    onClicked: analytics.refresh()
                    // On the button's edge: the page clips just outside it.
                    FocusRing { shown: trRefresh.visualFocus; cornerRadius: 9; gap: 0 }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: Rectangle {
                        radius: 9
                        color: trRefresh.hovered ? Theme.card : "transparent"
                        border.width: 1
                        border.color: Theme.borderHard
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "refresh"
                            size: 16
                            color: trRefresh.hovered ? Theme.text : Theme.textDim
                        }
                    }
                }
            }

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
                    objectName: "heroCol"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 6

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 56
                        implicitHeight: 56
                        radius: 28
                        color: Qt.rgba(0.376, 0.647, 0.980, 0.15)
                        Icon {
                            anchors.centerIn: parent
                            name: "shuffle"
                            size: 26
                            color: "#60a5fa"
                        }
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 6
                        text: qsTr("TOTAL CALLS TRANSFERRED")
                        color: Theme.textFaint
                        font.pixelSize: 11
                        font.bold: true
                        font.letterSpacing: 1.2
                    }
                    Label {
                        objectName: "heroFigure"
                        Layout.alignment: Qt.AlignHCenter
                        text: String(analytics.transferredCalls)
                        // The figure alone would be read without its caption.
                        Accessible.name: qsTr("Total calls transferred: %1").arg(text)
                        color: Theme.text
                        font.pixelSize: 52
                        font.weight: Font.DemiBold
                    }
                    Label {
                        objectName: "shareLine"
                        Layout.alignment: Qt.AlignHCenter
                        text: page.share + qsTr("% of ") + analytics.totalCalls + qsTr(" total calls")
                        color: Theme.textDim
                        font.pixelSize: 13
                    }
                }
            }

            GridLayout {
                objectName: "tiles"
                Layout.fillWidth: true
                columns: width < 620 ? 1 : 3
                rowSpacing: 12
                columnSpacing: 12

                StatTile {
                    objectName: "tileTransferred"
                    Layout.fillWidth: true
                    label: qsTr("TRANSFERRED")
                    icon: "shuffle"
                    value: String(analytics.transferredCalls)
                    accent: "#60a5fa"
                }
                StatTile {
                    objectName: "tileNotTransferred"
                    Layout.fillWidth: true
                    label: qsTr("NOT TRANSFERRED")
                    icon: "phone"
                    value: String(page.notTransferred)
                    accent: Theme.textDim
                }
                StatTile {
                    objectName: "tileRate"
                    Layout.fillWidth: true
                    label: qsTr("TRANSFER RATE")
                    icon: "trending-up"
                    value: page.share + "%"
                    accent: Theme.brandLight
                }
            }

            // Held back while a load runs.
            ColumnLayout {
                objectName: "emptyState"
                Layout.fillWidth: true
                Layout.topMargin: 20
                visible: !analytics.loading && analytics.transferredCalls === 0
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("No transfers in this period")
                    color: Theme.textDim
                    font.pixelSize: 14
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Calls handed off to another agent or number will be counted here.")
                    color: Theme.textFaint
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
