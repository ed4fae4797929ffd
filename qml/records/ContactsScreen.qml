import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer
import "ListSync.js" as ListSync

// The contacts page: a search field above the dialler service's contact
// results. Choosing a contact never calls anyone: the page only hands the
// number to the main window (`dialRequested`), which puts it into the dialpad.
Rectangle {
    id: page

    signal dialRequested(string number)

    color: "transparent"

    readonly property bool hasSearchText: searchField.text.length > 0
    // The service searches for two characters or more, blanks around them
    // not counted: a shorter term finds nothing because it is not sent.
    readonly property bool termTooShort: hasSearchText && searchField.text.trim().length < 2
    // Hover fills: white on the dark theme, black on the light one, where a
    // white fill would not show.
    readonly property real ink: Theme.dark ? 1 : 0

    // One search 300 ms after the last change of the field, for the text of
    // that moment (untrimmed: the service trims).
    Timer {
        id: searchDebounce
        objectName: "searchDebounce"
        interval: 300
        repeat: false
        onTriggered: dialer.searchContacts(searchField.text)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadH
        anchors.rightMargin: Theme.pagePadH
        anchors.topMargin: Theme.pagePadV
        anchors.bottomMargin: Theme.pagePadV
        spacing: 14

        Rectangle {
            id: searchBar
            objectName: "searchBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            radius: Theme.radius
            color: Theme.cardInput
            border.width: 1
            border.color: searchField.activeFocus ? Theme.brand : Theme.borderHard

            Behavior on border.color {
                ColorAnimation { duration: Theme.durFast }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 10
                spacing: 10

                Icon {
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    name: "users"
                    size: 16
                    color: Theme.textDim
                }

                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignVCenter
                    leftPadding: 0
                    rightPadding: 0
                    topPadding: 0
                    bottomPadding: 0
                    background: null
                    placeholderText: qsTr("Search contacts by name or number…")
                    placeholderTextColor: Theme.textFaint
                    color: Theme.text
                    font.pixelSize: 14
                    verticalAlignment: TextInput.AlignVCenter
                    selectByMouse: true
                    selectionColor: Theme.brandSoft
                    selectedTextColor: Theme.text
                    onTextChanged: searchDebounce.restart()
                    Accessible.name: qsTr("Search contacts")
                }

                AbstractButton {
                    id: clearSearch
                    objectName: "clearSearch"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 26
                    implicitHeight: 26
                    visible: page.hasSearchText
                    hoverEnabled: true
                    text: qsTr("Clear search")
                    focusPolicy: Qt.StrongFocus
                    FocusRing { shown: clearSearch.visualFocus; cornerRadius: 7 }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: Rectangle {
                        radius: 7
                        color: clearSearch.hovered ? Qt.rgba(page.ink, page.ink, page.ink, 0.07) : "transparent"
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "x"
                            size: 13
                            color: Theme.textDim
                        }
                    }
                    onClicked: {
                        searchField.clear()
                        dialer.searchContacts("")
                    }
                }
            }
        }

        Rectangle {
            id: resultsPanel
            objectName: "resultsPanel"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.radiusLg
            // Filled in bands: the list's layer above draws it again with
            // every frame of the window (see BandedFill.qml).
            color: "transparent"
            border.width: 1
            border.color: Theme.border

            BandedFill {
                anchors.fill: parent
                anchors.margins: resultsPanel.border.width
                color: Theme.surface
                radius: resultsPanel.radius - resultsPanel.border.width
            }

            ListView {
                id: list
                objectName: "list"

                readonly property bool overflow: contentHeight > height

                anchors.fill: parent
                anchors.margins: 10
                clip: true
                // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
                // Not while no row shows: the layer is drawn again with every
                // frame of the window, and with it the empty state over it,
                // whose icon Qt's raster engine fills on its thread pool.
                SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible && count > 0
                spacing: 2
                // Every search hands over a new list; the rows follow it by
                // contact, so a row that stays (a longer term that still
                // finds it) keeps its delegate and a click under way on it.
                // While a row is held the rows stay where they are (a result
                // joining above would slide the row from under the pointer)
                // and catch up on the release.
                model: ListModel { id: contactRows }
                property bool holding: false
                onHoldingChanged: if (!holding) rowsCatchUp.restart()
                // After the release and its click.
                Timer { id: rowsCatchUp; interval: 0; onTriggered: list.sync() }
                function sync() {
                    if (list.holding)
                        return
                    ListSync.syncByKey(contactRows, dialer.contacts, "key", function (c) {
                        const name = c && c.name ? String(c.name) : ""
                        const phone = c && c.phone ? String(c.phone) : ""
                        return { key: phone + "\n" + name, name: name, phone: phone }
                    })
                }
                Component.onCompleted: sync()
                Connections {
                    target: dialer
                    function onContactsChanged() { list.sync() }
                }
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.VerticalFlick
                ScrollBar.vertical: VScrollBar {}

                delegate: Rectangle {
                    id: row
                    objectName: "row"

                    required property string name
                    required property string phone
                    required property int index
                    readonly property string contactName: name
                    readonly property string contactPhone: phone
                    readonly property alias focusKey: rowMouse

                    width: list.width - (list.overflow ? 14 : 0)
                    height: 60
                    radius: 10
                    color: rowMouse.containsMouse ? Qt.rgba(page.ink, page.ink, page.ink, 0.045) : "transparent"

                    Behavior on color {
                        ColorAnimation { duration: Theme.durFast }
                    }

                    MouseArea {
                        id: rowMouse
                        objectName: "rowMouse"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onPressedChanged: list.holding = pressed
                        onClicked: page.dialRequested(row.contactPhone)
                        // Each result reads as its name and number; the list is
                        // one stop, Up and Down move along it.
                        Accessible.role: Accessible.Button
                        Accessible.name: row.contactName !== "" ? row.contactName : qsTr("Unknown")
                        Accessible.description: row.contactPhone
                        activeFocusOnTab: row.index === Math.max(0, list.currentIndex)
                        Keys.onSpacePressed: page.dialRequested(row.contactPhone)
                        Keys.onReturnPressed: page.dialRequested(row.contactPhone)
                        Keys.onEnterPressed: page.dialRequested(row.contactPhone)
                        Keys.onUpPressed: rowMouse.moveTo(row.index - 1)
                        Keys.onDownPressed: rowMouse.moveTo(row.index + 1)
                        function moveTo(i) {
                            if (i < 0 || i >= list.count)
                                return
                            // Focused first, then made current (see the dialer's rows).
                            list.positionViewAtIndex(i, ListView.Contain)
                            const r = list.itemAtIndex(i)
                            if (r)
                                r.focusKey.forceActiveFocus(Qt.TabFocusReason)
                            list.currentIndex = i
                        }
                        onActiveFocusChanged: {
                            if (activeFocus) {
                                list.currentIndex = row.index
                                list.positionViewAtIndex(row.index, ListView.Contain)
                            }
                        }
                        FocusRing { shown: rowMouse.activeFocus; cornerRadius: 10; gap: -2 }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 12

                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 40
                            implicitHeight: 40
                            radius: 20
                            color: Qt.rgba(0.486, 0.227, 0.929, 0.2)
                            Icon {
                                anchors.centerIn: parent
                                name: "user"
                                size: 18
                                color: Theme.brandLight
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 2
                            Text {
                                objectName: "nameText"
                                Layout.fillWidth: true
                                text: row.contactName !== "" ? row.contactName : qsTr("Unknown")
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 14
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "phoneText"
                                Layout.fillWidth: true
                                // Without a number the name stands alone, centred.
                                visible: text !== ""
                                text: row.contactPhone
                                textFormat: Text.PlainText
                                color: Theme.textDim
                                font.pixelSize: 12
                                font.family: Theme.fontMono
                                elide: Text.ElideRight
                            }
                        }

                        AbstractButton {
                            id: callBtn
                            objectName: "callBtn"
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 36
                            implicitHeight: 36
                            // The pointer on the button may leave the row's own
                            // area: the button keeps itself shown meanwhile.
                            visible: rowMouse.containsMouse || callBtn.hovered
                            // The row itself loads the number from the keyboard.
                            focusPolicy: Qt.NoFocus
                            hoverEnabled: true
                            onPressedChanged: list.holding = pressed
                            text: qsTr("Load into dialpad")
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            ToolTip.visible: callBtn.hovered
                            ToolTip.delay: 400
                            ToolTip.text: callBtn.text
                            background: Rectangle {
                                radius: 10
                                color: callBtn.hovered ? Theme.greenDark : Theme.green
                            }
                            contentItem: Item {
                                Icon {
                                    anchors.centerIn: parent
                                    name: "phone-fill"
                                    filled: true
                                    size: 15
                                    color: "white"
                                }
                            }
                            onClicked: page.dialRequested(row.contactPhone)
                        }
                    }
                }
            }

            ColumnLayout {
                id: emptyState
                objectName: "emptyState"
                anchors.centerIn: parent
                width: parent.width - 60
                spacing: 10
                visible: dialer.contacts.length === 0

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 36
                    implicitHeight: 36
                    name: "users"
                    size: 36
                    color: Theme.textFaint
                    opacity: 0.7
                }
                Text {
                    objectName: "emptyTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.termTooShort ? qsTr("Keep typing")
                                            : page.hasSearchText ? qsTr("No matching contacts")
                                                                 : qsTr("Search your contacts")
                    color: Theme.textDim
                    font.pixelSize: 14
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "emptyHint"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.termTooShort ? qsTr("Type at least 2 letters or digits to search.")
                                            : page.hasSearchText ? qsTr("Try a different name or number.")
                                                                 : qsTr("Start typing a name or number to find someone.")
                    color: Theme.textFaint
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
