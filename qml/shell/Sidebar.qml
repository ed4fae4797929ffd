import QtQuick

// The navigation rail: brand, four destinations with the active one marked,
// and the status strip at its foot. It only reports which destination was
// clicked; the host decides what that does.
Item {
    id: root

    property string currentView: "dialer"
    readonly property var items: [
        { k: "dialer", icon: "keypad", label: qsTr("Dialer") },
        { k: "contacts", icon: "user", label: qsTr("Contacts") },
        { k: "analytics", icon: "bar-chart", label: qsTr("Calls") },
        { k: "settings", icon: "settings", label: qsTr("Settings") }
    ]
    readonly property int fullWidth: 168
    readonly property int reservedWidth: fullWidth
    property bool overlayMode: false
    property bool pinned: false

    signal navigate(string key)

    // The rail's empty stretch between the destinations and the status
    // strip, in the rail's own coordinates: what the host shows there
    // covers nothing.
    readonly property real spareTop: listBox.y + listBox.height
    readonly property real spareBottom: strip.y

    implicitWidth: fullWidth

    Rectangle {
        id: panel
        anchors.fill: parent
        color: Theme.dark ? "#0B0C0F" : "#FFFFFF"

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.border
        }

        Column {
            anchors.fill: parent
            spacing: 0

            Item {
                objectName: "brandBlock"
                width: parent.width
                height: 60

                // The wordmark is 17 px bold; where the platform's substitute
                // font is wider than the brand's, it shrinks to stay inside the
                // rail (18 px in, the 26 px logo, a 10 px gap, 8 px spare).
                TextMetrics {
                    id: wordmarkMetrics
                    font.pixelSize: 17
                    font.bold: true
                    text: Branding.wordmarkPrefix + Branding.wordmarkAccent
                }
                QtObject {
                    id: wordmarkFit
                    readonly property real room: root.fullWidth - 18 - 26 - 10 - 8
                    readonly property int pixelSize: wordmarkMetrics.advanceWidth > room
                                                     ? Math.max(11, Math.floor(17 * room / wordmarkMetrics.advanceWidth))
                                                     : 17
                }

                Row {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 26
                        height: 26
                        source: "qrc:/qt/qml/QuorbaDialer/assets/logo.svg"
                        sourceSize.width: 28
                        sourceSize.height: 28
                        smooth: true
                    }
                    Row {
                        objectName: "wordmark"
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 0
                        Text {
                            text: Branding.wordmarkPrefix
                            color: Theme.text
                            font.pixelSize: wordmarkFit.pixelSize
                            font.bold: true
                        }
                        Text {
                            text: Branding.wordmarkAccent
                            color: Theme.brand
                            font.pixelSize: wordmarkFit.pixelSize
                            font.bold: true
                        }
                    }
                }
            }

            Item {
                id: listBox
                width: parent.width
                height: list.implicitHeight + 6

                Column {
                    id: list
                    x: 10
                    y: 6
                    width: parent.width - 20
                    spacing: 4

                    Repeater {
                        model: root.items
                        delegate: Item {
                            id: navRow
                            required property var modelData
                            readonly property bool active: root.currentView === modelData.k
                            readonly property bool hovered: rowArea.containsMouse

                            objectName: "nav_" + modelData.k
                            width: list.width
                            height: 44

                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.label

                            Rectangle {
                                objectName: "background"
                                anchors.fill: parent
                                radius: 10
                                color: navRow.active ? Theme.brandSoft
                                     : navRow.hovered ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(0, 0, 0, 0.035))
                                     : "transparent"
                                Behavior on color {
                                    ColorAnimation { duration: Theme.durFast }
                                }
                            }

                            Rectangle {
                                objectName: "accentBar"
                                x: -10
                                anchors.verticalCenter: parent.verticalCenter
                                width: 3
                                radius: 2
                                height: navRow.active ? 22 : 0
                                color: Theme.brand
                                Behavior on height {
                                    NumberAnimation { duration: Theme.durFast }
                                }
                            }

                            Icon {
                                id: navIcon
                                objectName: "icon"
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                name: navRow.modelData.icon
                                size: 18
                                color: navRow.active ? Theme.brand : navRow.hovered ? Theme.text : Theme.textDim
                                Behavior on color {
                                    ColorAnimation { duration: Theme.durFast }
                                }
                            }

                            Text {
                                objectName: "label"
                                anchors.left: navIcon.right
                                anchors.leftMargin: 11
                                anchors.right: parent.right
                                anchors.rightMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: navRow.modelData.label
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                font.weight: navRow.active ? Font.DemiBold : Font.Medium
                                color: navRow.active ? Theme.brand : Theme.textDim
                            }

                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.navigate(navRow.modelData.k)
                            }
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: Math.max(0, parent.height - 60 - listBox.height - strip.height - 12)
            }

            StatusStrip {
                id: strip
                objectName: "statusStrip"
                width: parent.width
            }
        }
    }
}
