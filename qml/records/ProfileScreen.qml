import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QuorbaDialer

// The signed-in agent's account page: who is signed in (from the claims of
// the stored auth token and the sign-in data), how the account is secured,
// the application's updates and the way out. The page changes nothing itself:
// "Sign out" only asks the main window, which confirms first.
Rectangle {
    id: page

    signal signOutRequested()

    color: "transparent"

    // The accent as text or line on a card: the deep accent reads too dark
    // on the dark theme's cards, where its lighter tint stands in.
    readonly property color brandInk: Theme.dark ? Theme.brandLight : Theme.brand
    // The Sign out red: the light red reads too faint on the light theme.
    readonly property color signOutInk: Theme.dark ? "#f87171" : Theme.red

    // The first letters of the first and last word of the name, else the last
    // two characters of the phone number, else "?".
    function initials() {
        const name = app.userName
        if (name.trim() !== "") {
            const words = name.trim().split(/\s+/)
            let s = words[0].charAt(0).toUpperCase()
            if (words.length > 1)
                s += words[words.length - 1].charAt(0).toUpperCase()
            return s
        }
        const phone = app.phone
        return phone.length >= 2 ? phone.slice(-2) : "?"
    }

    // The picture is fetched only over https; any other address (plain http,
    // a local file, a resource) is never loaded and counts as no picture.
    readonly property string avatarSource: /^https:\/\/[^\/?#\s]/i.test(app.userAvatarUrl) ? app.userAvatarUrl : ""

    readonly property var detailRows: [
        { icon: "phone", label: qsTr("Phone"), value: app.phone },
        { icon: "message", label: qsTr("Email"), value: app.userEmail },
        { icon: "user", label: qsTr("Username"), value: app.userHandle },
        { icon: "key", label: qsTr("User ID"), value: app.userId }
    ]

    // Sign out is never below the fold: when it would end the column below
    // the page area's lower edge (a short window, the update banner above
    // the page), it stands at the foot of the page area instead and the cards
    // scroll above it.
    readonly property real signOutGap: 20
    readonly property real signOutHeight: 48
    readonly property real signOutBottom: updateCard.y + updateCard.height + signOutGap + signOutHeight
    readonly property bool signOutPinned: signOutBottom > height - 2 * Theme.pagePadV

    // An offered update's "Download update" is in sight when the page comes
    // up: where Sign out stands at the foot and the card would end behind it
    // (the window's first size with the update banner), the page opens
    // scrolled the least that shows the card. Nothing scrolls while the page
    // is on screen, nor for any other state of the updater.
    property bool revealUpdate: false
    onVisibleChanged: revealUpdate = visible && updater.state === "available"
    Connections {
        target: page.Window.window
        enabled: page.revealUpdate
        // After the frame's layout, before it is drawn.
        function onAfterAnimating() {
            page.revealUpdate = false
            flickScroller.bringIntoView(updateCard, null)
        }
    }

    Flickable {
        id: flick
        objectName: "flick"

        readonly property bool overflow: contentHeight > height
        // The width the scroll bar leaves to the content; kept while Sign out
        // stands at the foot, so that the cards' height it depends on does
        // not change with it.
        readonly property real freeWidth: width - (overflow || page.signOutPinned ? 14 : 0)

        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadH
        anchors.rightMargin: Theme.pagePadH
        anchors.topMargin: Theme.pagePadV
        anchors.bottomMargin: Theme.pagePadV + (page.signOutPinned ? page.signOutHeight + 16 : 0)
        clip: true
        // Icons scrolled out of sight stay inside under the software renderer (see Icon.qml).
        SyncedLayer.enabled: GraphicsInfo.api === GraphicsInfo.Software && visible
        contentWidth: width
        contentHeight: col.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: VScrollBar {}

        FocusScroller { id: flickScroller; flickable: flick }

        ColumnLayout {
            id: col
            objectName: "col"
            width: Math.min(640, flick.freeWidth)
            x: Math.max(0, (flick.freeWidth - width) / 2)
            spacing: 16

            // --- identity header ---
            Rectangle {
                objectName: "identityCard"
                Layout.fillWidth: true
                implicitHeight: idRow.implicitHeight + 36
                radius: Theme.radiusXl
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                RowLayout {
                    id: idRow
                    objectName: "idRow"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 16

                    Rectangle {
                        id: avatar
                        objectName: "avatar"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 64
                        implicitHeight: 64
                        radius: 32
                        color: Theme.brandSoft
                        clip: true

                        Image {
                            id: picture
                            objectName: "picture"
                            anchors.fill: parent
                            source: page.avatarSource
                            fillMode: Image.PreserveAspectCrop
                            // Decoded at no more than twice the avatar's size,
                            // however large the picture on the server is.
                            sourceSize.width: 128
                            sourceSize.height: 128
                            asynchronous: true
                            smooth: true
                            visible: page.avatarSource !== "" && status === Image.Ready
                        }
                        Text {
                            objectName: "initials"
                            anchors.centerIn: parent
                            visible: page.avatarSource === ""
                            text: page.initials()
                            textFormat: Text.PlainText
                            color: page.brandInk
                            font.pixelSize: 22
                            font.bold: true
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 3

                        Text {
                            objectName: "nameText"
                            Layout.fillWidth: true
                            text: app.userName !== "" ? app.userName : Branding.userFallback
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 20
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        // Never cut: a handle too long for the line wraps.
                        Text {
                            objectName: "handleText"
                            Layout.fillWidth: true
                            wrapMode: Text.WrapAnywhere
                            visible: app.userHandle !== ""
                            text: "@" + app.userHandle
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            textFormat: Text.PlainText
                            color: Theme.textDim
                            font.pixelSize: 13
                        }
                        Rectangle {
                            objectName: "rolePill"
                            visible: app.userRole !== ""
                            implicitWidth: roleTxt.implicitWidth + 16
                            implicitHeight: 20
                            radius: 8
                            color: Theme.brandSoft
                            Accessible.role: Accessible.StaticText
                            Accessible.name: qsTr("Role: %1").arg(roleTxt.text)
                            Text {
                                id: roleTxt
                                objectName: "roleTxt"
                                anchors.centerIn: parent
                                text: app.userRole.charAt(0).toUpperCase() + app.userRole.slice(1)
                                textFormat: Text.PlainText
                                color: page.brandInk
                                font.pixelSize: 11
                                font.bold: true
                            }
                        }
                    }
                }
            }

            // --- account details ---
            Rectangle {
                objectName: "detailsCard"
                Layout.fillWidth: true
                implicitHeight: detCol.implicitHeight + 28
                radius: Theme.radiusLg
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: detCol
                    objectName: "detCol"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 4

                    Text {
                        Layout.bottomMargin: 6
                        text: qsTr("ACCOUNT DETAILS")
                        color: Theme.textFaint
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 1.2
                    }

                    Repeater {
                        model: page.detailRows
                        delegate: RowLayout {
                            required property var modelData
                            objectName: "detailRow_" + modelData.label
                            Layout.fillWidth: true
                            Layout.preferredHeight: 42
                            visible: modelData.value !== ""
                            spacing: 12
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.label + ": " + modelData.value

                            Icon {
                                Layout.alignment: Qt.AlignVCenter
                                implicitWidth: 16
                                implicitHeight: 16
                                name: modelData.icon
                                size: 16
                                color: Theme.textDim
                            }
                            Text {
                                Layout.preferredWidth: 90
                                Layout.alignment: Qt.AlignVCenter
                                text: modelData.label
                                color: Theme.textDim
                                font.pixelSize: 13
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "value"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                text: modelData.value
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 13
                                horizontalAlignment: Text.AlignRight
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }

            // --- security ---
            Rectangle {
                objectName: "securityCard"
                Layout.fillWidth: true
                implicitHeight: secCol.implicitHeight + 28
                radius: Theme.radiusLg
                color: Theme.surface
                border.width: 1
                border.color: Theme.border

                ColumnLayout {
                    id: secCol
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 10

                    Text {
                        text: qsTr("SECURITY")
                        color: Theme.textFaint
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 1.2
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 10
                            color: Qt.rgba(Theme.green.r, Theme.green.g, Theme.green.b, 0.14)
                            Icon {
                                anchors.centerIn: parent
                                name: "key"
                                size: 17
                                color: Theme.green
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Phone + OTP sign-in")
                                color: Theme.text
                                font.pixelSize: 13
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTr("Your account is secured with a one-time code sent to your phone — there's no password to manage.")
                                color: Theme.textDim
                                font.pixelSize: 11
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            // --- updates ---
            UpdateCard {
                id: updateCard
                objectName: "updateCard"
                Layout.fillWidth: true
            }

            // --- sign out ---
            // Its place at the end of the column, where it stands while the
            // page with it fits.
            Item {
                id: signOutSlot
                objectName: "signOutSlot"
                Layout.fillWidth: true
                Layout.topMargin: page.signOutGap - col.spacing
                implicitHeight: page.signOutHeight
                visible: !page.signOutPinned
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: 8
            }
        }
    }

    // Its place at the foot of the page area, under the column's width.
    Item {
        id: signOutFoot
        objectName: "signOutFoot"
        x: flick.x + col.x
        y: page.height - Theme.pagePadV - height
        width: col.width
        height: page.signOutHeight
    }

    AbstractButton {
        id: signOutBtn
        objectName: "signOutBtn"
        parent: page.signOutPinned ? signOutFoot : signOutSlot
        anchors.fill: parent
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        text: qsTr("Sign out")
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        FocusRing { shown: signOutBtn.visualFocus; cornerRadius: 12 }
        background: Rectangle {
            radius: 12
            color: signOutBtn.hovered ? Qt.rgba(0.898, 0.282, 0.302, 0.12) : "transparent"
            border.width: 1
            border.color: Qt.rgba(0.898, 0.282, 0.302, 0.4)
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 17
                    height: 17
                    name: "log-out"
                    size: 17
                    color: page.signOutInk
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: signOutBtn.text
                    color: page.signOutInk
                    font.pixelSize: 14
                    font.bold: true
                }
            }
        }
        onClicked: page.signOutRequested()
    }

    // The application block: the running version and the updater's state, a
    // check, and the download of an offered version with its progress. It
    // keeps nothing of its own: everything follows `updater`.
    component UpdateCard: Rectangle {
        id: card

        readonly property color brandInk: Theme.dark ? Theme.brandLight : Theme.brand

        implicitHeight: appCol.implicitHeight + 28
        radius: Theme.radiusLg
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: appCol
            objectName: "appCol"

            readonly property string st: updater.state
            // The install waits for the call to end, for the call's data to
            // be saved, or for a pause in the agent's work: the download may
            // run, the installer starts after them.
            readonly property bool waits: updater.installWaiting
            readonly property string waitText: updater.installing ? qsTr("Installing the update…")
                : updater.installWaitsFor === "saves" ? qsTr("Installs once the call's data is saved")
                : updater.installWaitsFor === "pause" ? qsTr("Installs at a pause in your work")
                : qsTr("Installs when the call ends")

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 12

            Text {
                text: qsTr("APP")
                color: Theme.textFaint
                font.pixelSize: 10
                font.bold: true
                font.letterSpacing: 1.2
            }

            RowLayout {
                objectName: "versionRow"
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    id: tile
                    objectName: "tile"

                    readonly property color tint: appCol.st === "available" ? card.brandInk
                                                : appCol.st === "error" ? Theme.red
                                                : appCol.st === "checked" ? Theme.green
                                                : Theme.textDim

                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 10
                    color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
                    Icon {
                        objectName: "tileIcon"
                        anchors.centerIn: parent
                        name: appCol.st === "available" ? "arrow-up-right"
                            : appCol.st === "error" ? "x"
                            : appCol.st === "checked" ? "check"
                            : "refresh"
                        size: 16
                        color: tile.tint
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 1

                    Text {
                        objectName: "versionText"
                        Layout.fillWidth: true
                        text: qsTr("Version ") + "v" + updater.currentVersion
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        color: Theme.text
                        font.pixelSize: 13
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "statusText"
                        Layout.fillWidth: true
                        text: appCol.st === "checking" ? qsTr("Checking for updates…")
                            : appCol.st === "downloading" ? qsTr("Downloading update… ") + updater.downloadPercent + "%"
                            : appCol.waits ? appCol.waitText
                            : appCol.st === "error" ? updater.errorMessage
                            : appCol.st === "available" ? qsTr("A new version is available — v") + updater.latestVersion
                            : appCol.st === "checked" ? qsTr("This version is up to date")
                            : qsTr("Check for the latest version")
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        color: appCol.st === "error" ? Theme.red
                             : appCol.st === "available" ? card.brandInk
                             : Theme.textDim
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                    }
                }

                AbstractButton {
                    id: updBtn
                    focusPolicy: Qt.StrongFocus
                    FocusRing { shown: updBtn.visualFocus; cornerRadius: 9 }
                    objectName: "updBtn"
                    Layout.alignment: Qt.AlignVCenter
                    // Not while the install waits: it is already under way.
                    visible: appCol.st !== "available" && appCol.st !== "downloading" && !appCol.waits
                    enabled: appCol.st !== "checking"
                    implicitHeight: 34
                    leftPadding: 14
                    rightPadding: 14
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    hoverEnabled: true
                    text: appCol.st === "checking" ? qsTr("Checking…") : qsTr("Check for updates")
                    scale: pressed ? 0.97 : 1
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    Behavior on scale {
                        NumberAnimation { duration: 90; easing.type: Easing.Linear }
                    }
                    background: Rectangle {
                        radius: 9
                        color: updBtn.pressed || updBtn.hovered ? Theme.brandSoft : "transparent"
                        border.width: 1
                        border.color: card.brandInk
                        opacity: updBtn.enabled ? 1 : 0.5
                    }
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            objectName: "updIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 13
                            height: 13
                            name: "refresh"
                            size: 13
                            color: card.brandInk
                            // Turns while a check runs and stays where it got to
                            // once the check ends.
                            NumberAnimation on rotation {
                                objectName: "spin"
                                running: appCol.st === "checking"
                                from: 0
                                to: 360
                                duration: 800
                                loops: Animation.Infinite
                                easing.type: Easing.Linear
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: updBtn.text
                            color: card.brandInk
                            font.pixelSize: 12
                            font.bold: true
                        }
                    }
                    onClicked: updater.checkForUpdates()
                }

                AbstractButton {
                    id: dlBtn
                    focusPolicy: Qt.StrongFocus
                    FocusRing { shown: dlBtn.visualFocus; cornerRadius: 9 }
                    objectName: "dlBtn"
                    Layout.alignment: Qt.AlignVCenter
                    visible: appCol.st === "available"
                    implicitHeight: 34
                    leftPadding: 16
                    rightPadding: 16
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    hoverEnabled: true
                    text: qsTr("Download update")
                    scale: pressed ? 0.97 : 1
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    Behavior on scale {
                        NumberAnimation { duration: 90; easing.type: Easing.Linear }
                    }
                    background: Rectangle {
                        radius: 9
                        color: dlBtn.hovered ? Theme.brandDark : Theme.brand
                    }
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 13
                            height: 13
                            name: "arrow-down-left"
                            size: 13
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: dlBtn.text
                            color: "white"
                            font.pixelSize: 12
                            font.bold: true
                        }
                    }
                    onClicked: updater.downloadAndInstall()
                }
            }

            Rectangle {
                id: track
                objectName: "progressTrack"
                Layout.fillWidth: true
                implicitHeight: 6
                radius: 3
                visible: appCol.st === "downloading"
                color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.15)
                Rectangle {
                    objectName: "progressFill"
                    height: parent.height
                    radius: 3
                    color: Theme.brand
                    width: track.width * Math.max(0, Math.min(100, updater.downloadPercent)) / 100
                    Behavior on width {
                        NumberAnimation { duration: 180; easing.type: Easing.Linear }
                    }
                }
            }

            Text {
                objectName: "restartNote"
                Layout.fillWidth: true
                visible: appCol.st === "downloading"
                text: appCol.waits ? appCol.waitText : qsTr("The app will restart to finish installing.")
                color: Theme.textFaint
                font.pixelSize: 10
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "releaseNotes"
                Layout.fillWidth: true
                visible: appCol.st === "available" && updater.releaseNotes !== ""
                text: updater.releaseNotes
                textFormat: Text.PlainText
                color: Theme.textDim
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }
}
