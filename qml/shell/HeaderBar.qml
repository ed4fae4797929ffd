import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The header of the signed-in shell: page title, the from-number on the
// dialer, presence, traffic and connection, and five square buttons. It reads
// and writes the main window (`win`) and opens its settings popup
// (`deviceSettings`); it is a light wash, so the window's glow shows through.
ColumnLayout {
    id: headerBar
    spacing: 0

    readonly property var titles: ({
        "dialer": qsTr("Dialer"),
        "history": qsTr("Recent"),
        "contacts": qsTr("Contacts"),
        "voicemail": qsTr("Voicemail"),
        "analytics": qsTr("Calls"),
        "totals": qsTr("Call summary"),
        "transfers": qsTr("Transfers"),
        "profile": qsTr("Profile")
    })
    function titleFor(view) {
        const t = titles[view]
        return typeof t === "string" ? t : ""
    }

    // A 34 x 34 square button with an icon, a tooltip and a fill that marks
    // its active state.
    component HeaderButton: Button {
        id: hb
        property bool active: pressed
        property string tip
        property bool pressFeedback: true
        property string iconName
        property real iconSize: 18
        implicitWidth: 34
        implicitHeight: 34
        padding: 0
        Accessible.name: tip
        ToolTip.visible: hovered && tip !== ""
        ToolTip.delay: 500
        ToolTip.text: tip
        scale: pressFeedback && pressed ? 0.94 : 1
        Behavior on scale { NumberAnimation { duration: 90; easing.type: Easing.OutCubic } }
        background: Rectangle {
            radius: 9
            border.width: 1
            border.color: Theme.borderHard
            color: hb.active ? Theme.cardAlt : hb.hovered ? Theme.card : "transparent"
            Behavior on color { ColorAnimation { duration: 160 } }
        }
        FocusRing { shown: hb.visualFocus; cornerRadius: 9 }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: hb.iconName
                size: hb.iconSize
                color: hb.hovered ? Theme.text : Theme.textDim
                Behavior on color { ColorAnimation { duration: 160 } }
            }
        }
    }

    Connections {
        target: app
        function onReloading() { reloadBtn.busy = true }
        function onReloaded() { reloadBtn.busy = false }
        // A reload that ended with the agent signed out never reports back:
        // the spinner does not carry over into the next session.
        function onLoggedInChanged() {
            if (!app.loggedIn)
                reloadBtn.busy = false
        }
    }

    Rectangle {
        id: header
        Layout.fillWidth: true
        Layout.preferredHeight: 52
        color: Qt.rgba(1, 1, 1, 0.022)

        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 12
            spacing: win.compact ? 6 : 8

            HeaderButton {
                id: menuBtn
                objectName: "menuBtn"
                active: win.sidebarPinned
                pressFeedback: false
                iconName: "menu"
                tip: win.sidebarPinned ? qsTr("Collapse menu") : qsTr("Expand menu")
                onClicked: win.sidebarPinned = !win.sidebarPinned
            }

            // The page's title and what belongs with it: the from-number on
            // the dialer page, the way back to a call that the page named by
            // the title does not show. Beside the title in a wide window;
            // under it in a compact one, so that the from-number is read
            // whole at every width the window allows.
            GridLayout {
                id: titleBlock
                objectName: "titleBlock"
                columns: win.compact ? 1 : 3
                columnSpacing: headerRow.spacing
                rowSpacing: 0
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.maximumWidth: implicitWidth

                Label {
                    id: pageTitle
                    objectName: "pageTitle"
                    text: headerBar.titleFor(win.currentView)
                    color: Theme.text
                    font.pixelSize: 16
                    font.bold: true
                }

                Item { visible: !win.compact; Layout.preferredWidth: 18 }

                RowLayout {
                    id: subjectRow
                    spacing: 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.maximumWidth: implicitWidth

                    Item {
                        id: fromNumber
                        objectName: "fromNumber"
                        visible: win.currentView === "dialer"
                        // The whole item, caption included; the caption's width
                        // counts whether it shows or not, so hiding it never feeds
                        // back into the room the row gives the item.
                        readonly property real wholeWidth: Math.ceil(numCaption.implicitWidth) + numRow.spacing
                                                           + Math.ceil(fromNumberText.Layout.preferredWidth)
                                                           + numRow.spacing + numChevron.implicitWidth
                        readonly property real numberOnlyWidth: wholeWidth - Math.ceil(numCaption.implicitWidth) - numRow.spacing
                        implicitWidth: win.compact ? numberOnlyWidth : wholeWidth
                        implicitHeight: numRow.implicitHeight
                        // In a narrow window the from-number gives way first, so the
                        // buttons at the right stay whole: its caption goes, then the
                        // number elides.
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: implicitWidth
                        Layout.maximumWidth: implicitWidth
                        clip: true
                        // Inside the clipped item, so drawn just within its edge.
                        FocusRing { shown: fromNumberArea.activeFocus; cornerRadius: 4; gap: -2 }
                        RowLayout {
                            id: numRow
                            anchors.fill: parent
                            spacing: 6
                            // Shown only with room for the whole number beside it;
                            // a compact window always drops it.
                            Label {
                                id: numCaption
                                objectName: "fromNumberCaption"
                                visible: !win.compact && fromNumber.width >= fromNumber.wholeWidth
                                text: qsTr("My number:")
                                color: Theme.textDim
                                font.pixelSize: 13
                            }
                            Label {
                                id: fromNumberText
                                objectName: "fromNumberText"
                                text: win.fromNumberLabel.length > 0 ? win.fromNumberLabel : qsTr("Select")
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 13
                                font.bold: true
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                // From the text's own advance: an eliding label's
                                // implicit width follows the width it was given.
                                Layout.preferredWidth: Math.min(170, Math.ceil(numberMetrics.advanceWidth) + 1)
                                Layout.maximumWidth: 170
                            }
                            Icon { id: numChevron; name: "chevron-down"; size: 13; color: Theme.textDim }
                        }
                        TextMetrics {
                            id: numberMetrics
                            font: fromNumberText.font
                            text: fromNumberText.text
                        }
                        MouseArea {
                            id: fromNumberArea
                            objectName: "fromNumberArea"
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: deviceSettings.open()
                            activeFocusOnTab: fromNumber.visible
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("My number: %1").arg(fromNumberText.text)
                            Keys.onSpacePressed: deviceSettings.open()
                            Keys.onReturnPressed: deviceSettings.open()
                            Keys.onEnterPressed: deviceSettings.open()
                        }
                    }

                    BackToCall {
                        id: backToCall
                        objectName: "backToCall"
                        visible: win.awayFromCall
                        small: win.compact
                        onClicked: win.navigate("dialer", false)
                    }
                }
            }

            Item { Layout.fillWidth: true }

            StatusToggle {
                id: presence
                objectName: "headerPresence"
                visible: availability.showToggle
                // In a compact window the from-number needs its room.
                compact: win.compact
                mode: availability.mode
                updating: availability.updating
                reach: app.serviceReach
                Layout.rightMargin: 4
                onPick: (mode) => availability.setMode(mode)
            }
            // A read-out only: a compact window leaves it out to keep room
            // for the controls, and so does a window just wide enough for
            // them where it would cut the from-number (or the way back to
            // the call). The room is measured up to the connection
            // indicator, which stays put whether the meter shows or not, so
            // the choice is stable.
            BandwidthMeter {
                id: bandwidthMeter
                // What stands beside the title, where it starts.
                readonly property real subjectWidth: fromNumber.visible ? fromNumber.numberOnlyWidth
                                                   : backToCall.visible ? backToCall.implicitWidth : 0
                readonly property real subjectLeft: titleBlock.x + subjectRow.x
                // That, the filler, the presence selector and this meter
                // with their gaps and right margins (4 and 6).
                readonly property real neededWithMeter: subjectWidth + 4 * parent.spacing
                                                        + presence.width + 4 + implicitWidth + 6
                visible: app.loggedIn && !win.compact
                         && (subjectWidth === 0 || netIndicator.x - subjectLeft >= neededWithMeter)
                Layout.rightMargin: 6
            }
            NetworkIndicator {
                id: netIndicator
                visible: app.loggedIn
                Layout.rightMargin: 2
            }

            HeaderButton {
                id: reloadBtn
                objectName: "reloadBtn"
                property bool busy: false
                iconName: "refresh"
                tip: qsTr("Reload (reconnect)")
                onClicked: app.hardReload()
                // The icon turns while the reload runs and is upright again
                // the moment it ends.
                NumberAnimation {
                    target: reloadBtn.contentItem
                    property: "rotation"
                    from: 0
                    to: 360
                    duration: 800
                    loops: Animation.Infinite
                    running: reloadBtn.busy
                    onRunningChanged: {
                        if (!running)
                            reloadBtn.contentItem.rotation = 0
                    }
                }
            }
            HeaderButton {
                id: themeBtn
                objectName: "themeBtn"
                iconName: Theme.dark ? "moon" : "sun"
                iconSize: 17
                tip: Theme.dark ? qsTr("Switch to light mode") : qsTr("Switch to dark mode")
                onClicked: {
                    Theme.toggle()
                    store.setDarkMode(Theme.dark)
                }
            }
            HeaderButton {
                id: settingsBtn
                objectName: "settingsBtn"
                active: pressed || deviceSettings.visible
                iconName: "settings"
                tip: qsTr("Settings")
                onClicked: deviceSettings.open()
            }
            Button {
                id: accountBtn
                objectName: "accountBtn"
                flat: true
                implicitWidth: 36
                implicitHeight: 34
                padding: 0
                readonly property string tip: app.phone !== "" ? app.phone : qsTr("Account")
                Accessible.name: tip
                // Beside the button, within the header: below it the tip
                // would lie over the update banner's Dismiss.
                ToolTip {
                    objectName: "accountTip"
                    visible: accountBtn.hovered
                    delay: 500
                    text: accountBtn.tip
                    x: -implicitWidth - 6
                    y: (accountBtn.height - implicitHeight) / 2
                }
                scale: pressed ? 0.94 : 1
                Behavior on scale { NumberAnimation { duration: 90; easing.type: Easing.OutCubic } }
                background: Rectangle {
                    radius: 9
                    border.width: 1
                    border.color: Theme.borderHard
                    color: accountBtn.pressed || win.currentView === "profile" ? Theme.cardAlt
                         : accountBtn.hovered ? Theme.card : "transparent"
                    Behavior on color { ColorAnimation { duration: 160 } }
                }
                FocusRing { shown: accountBtn.visualFocus; cornerRadius: 9 }
                contentItem: Item {
                    Rectangle {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        radius: 14
                        color: accountBtn.hovered || win.currentView === "profile"
                               ? Qt.rgba(0.486, 0.227, 0.929, 0.32) : Qt.rgba(0.486, 0.227, 0.929, 0.20)
                        Behavior on color { ColorAnimation { duration: 160 } }
                        Icon {
                            anchors.centerIn: parent
                            name: "user"
                            size: 16
                            color: Theme.brandLight
                        }
                    }
                }
                onClicked: win.navigate("profile", false)
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.borderHard
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Qt.rgba(1, 1, 1, 0.025)
    }
}
