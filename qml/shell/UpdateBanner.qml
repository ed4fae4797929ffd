import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The strip under the header that offers a newer version, follows its
// download and shows a failed check or install. Everything it reads of
// `updater` goes through `hasUpdater`, so a program without an updater shows
// no banner at all. Release notes come from the update server: plain text.
Rectangle {
    id: banner

    readonly property bool hasUpdater: typeof updater !== "undefined" && updater !== null
    readonly property string updaterState: hasUpdater ? updater.state : ""
    // "download", "failure" or "offer"
    readonly property string face: updaterState === "downloading" ? "download" : updaterState === "error" ? "failure" : "offer"
    readonly property int percent: hasUpdater ? updater.downloadPercent : 0
    // The install waits for the call to end, for the call's data to be
    // saved, or for a pause in the agent's work (the download may still
    // run); nothing is left to start or dismiss meanwhile.
    readonly property bool waits: hasUpdater && updater.installWaiting
    readonly property string waitText: !hasUpdater ? ""
        : updater.installWaitsFor === "saves" ? qsTr("Installs once the call's data is saved")
        : updater.installWaitsFor === "pause" ? qsTr("Installs at a pause in your work")
        : qsTr("Installs when the call ends")
    // The installer has started; the program quits for it when the call ends.
    readonly property bool installing: hasUpdater && updater.installing

    // The banner has something to say. Its host may hold it back a moment
    // (until its room is free) through `visible`; it asks for its room
    // through `implicitHeight` all the same.
    readonly property bool wanted: app.loggedIn && hasUpdater
             && (updater.updateAvailable || updater.state === "downloading" || updater.state === "error"
                 || updater.installWaiting)
    visible: wanted
    implicitHeight: wanted ? 46 : 0
    // Said in the log as it shows (the interface tests read it there).
    onVisibleChanged: {
        if (visible)
            console.info("[Display] update banner shown:", face)
    }
    color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.14)

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.45)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 14
        spacing: 12

        Icon { name: "arrow-up-right"; size: 16; color: Theme.brandLight }

        // Shrinks before the buttons do, so they stay in a narrow window.
        // Each text is as wide as it needs within the room the column has,
        // by a binding on both: it is laid out again whenever its text or
        // its room changes. (As a maximum width handed to the layout, a new
        // text's width went unused when the banner showed with it while the
        // column kept its width, and the title stayed cut.)
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Item {
                Layout.fillWidth: true
                implicitWidth: Math.ceil(titleMetrics.advanceWidth) + 1
                implicitHeight: bannerTitle.implicitHeight
                Label {
                    id: bannerTitle
                    objectName: "bannerTitle"
                    text: !banner.hasUpdater ? ""
                        : banner.face === "download" ? qsTr("Downloading update… ") + banner.percent + "%"
                        : banner.face === "failure" ? qsTr("Update failed")
                        : qsTr("A new version is available — v") + updater.latestVersion
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 12
                    font.bold: true
                    elide: Text.ElideRight
                    // The text's own advance, rounded up: a width just under
                    // a fractional text width elides a text that fits.
                    width: Math.min(parent.width, parent.implicitWidth)
                    TextMetrics { id: titleMetrics; font: bannerTitle.font; text: bannerTitle.text }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitWidth: Math.min(520, Math.ceil(subtitleMetrics.advanceWidth) + 1)
                implicitHeight: bannerSubtitle.implicitHeight
                Label {
                    id: bannerSubtitle
                    objectName: "bannerSubtitle"
                    text: !banner.hasUpdater ? ""
                        : banner.installing ? qsTr("Installing the update…")
                        : banner.waits && banner.face !== "failure" ? banner.waitText
                        : banner.face === "download" ? qsTr("The app will restart to finish installing")
                        : banner.face === "failure" ? updater.errorMessage
                        : updater.releaseNotes !== "" ? updater.releaseNotes
                        : qsTr("You're on v") + updater.currentVersion
                    textFormat: Text.PlainText
                    color: Theme.textDim
                    font.pixelSize: 10
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    width: Math.min(parent.width, parent.implicitWidth)
                    TextMetrics { id: subtitleMetrics; font: bannerSubtitle.font; text: bannerSubtitle.text }
                }
            }
        }

        Rectangle {
            id: progress
            objectName: "progress"
            visible: banner.face === "download"
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Download progress")
            Accessible.description: banner.percent + "%"
            Layout.preferredWidth: 140
            Layout.preferredHeight: 6
            radius: 3
            color: Qt.rgba(1, 1, 1, 0.10)
            Rectangle {
                id: progressFill
                objectName: "progressFill"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                radius: 3
                color: Theme.brandLight
                width: progress.width * banner.percent / 100
                Behavior on width { NumberAnimation { duration: 180 } }
            }
        }

        Item { Layout.fillWidth: true }

        Button {
            id: updateBtn
            objectName: "updateBtn"
            visible: banner.face !== "download" && !banner.waits
            implicitHeight: 28
            leftPadding: 12
            rightPadding: 12
            text: banner.face === "failure" ? qsTr("Retry") : qsTr("Update now")
            focusPolicy: Qt.StrongFocus
            FocusRing { shown: updateBtn.visualFocus; cornerRadius: 8 }
            background: Rectangle {
                radius: 8
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.16)
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.brand }
                    GradientStop { position: 1; color: Theme.brandDark }
                }
            }
            contentItem: Text {
                text: updateBtn.text
                color: "white"
                font.pixelSize: 11
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                if (!banner.hasUpdater)
                    return
                if (banner.face === "failure")
                    updater.checkForUpdates()
                else
                    updater.downloadAndInstall()
            }
        }

        Rectangle {
            id: dismissBtn
            objectName: "dismissBtn"
            visible: banner.face !== "download" && !banner.waits
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 6
            color: dismissHover.containsMouse ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Dismiss")
            Accessible.onPressAction: dismissBtn.dismiss()
            // A stop of its own: Space or Return dismisses, as a click does.
            activeFocusOnTab: visible
            function dismiss() {
                if (banner.hasUpdater)
                    updater.dismiss()
            }
            Keys.onSpacePressed: dismissBtn.dismiss()
            Keys.onReturnPressed: dismissBtn.dismiss()
            Keys.onEnterPressed: dismissBtn.dismiss()
            FocusRing { shown: dismissBtn.activeFocus; cornerRadius: 6; gap: 2 }
            Text {
                anchors.centerIn: parent
                text: "✕"
                color: Theme.textDim
                font.pixelSize: 11
            }
            MouseArea {
                id: dismissHover
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: dismissBtn.dismiss()
            }
        }
    }
}
