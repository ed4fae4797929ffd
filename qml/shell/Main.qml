import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import QtQuick.Templates as T

// The program's only window. Signed out it shows the sign-in screen; signed in
// the shell: the navigation rail, then the header, the update banner and the
// page area, where the page of `currentView` shows. Window-level layers above
// that: the drawer of a narrow window, the incoming-call overlay, the
// taken-call toast and the popups.
//
// Pages are hosted by view key through PageLoader (qml/shell/PageLoader.qml):
// each loader names the page's QML type, and a type that is not in the module
// yet shows a placeholder naming it.
ApplicationWindow {
    id: win

    property string currentView: "dialer"
    property bool sidebarPinned: false
    property string fromNumberLabel: ""
    readonly property bool compact: Math.floor(width) < 900
    // Only the first availability load of a session holds the pages back
    // and shows as loading: a renewal fetches it again behind the pages,
    // which keep what they hold (the dialer page its typed number, its
    // focus and an open picker) and follow what changed when it answers.
    property bool availabilityKnown: false
    readonly property bool availabilityLoading: availability.loading && !availabilityKnown
    // Every ordinary page shows only while the agent may dial and no call runs.
    readonly property bool canDialNow: !availabilityLoading && availability.canDial && call.state === "idle"
    // The session is ending (a sign-out, an expired session): the call it
    // ends is not brought forward.
    property bool signingOut: false
    // A call is up (being set up, live or in its wrap-up) while the view is
    // another page's: the profile page drawn over the call, or a page the
    // rail named while the call's page stays. The header offers the way
    // back, and Escape takes it.
    readonly property bool awayFromCall: app.loggedIn && currentView !== "dialer"
                                         && (call.state === "connecting" || call.state === "ringing"
                                             || call.state === "in-progress" || call.state === "completed")

    // The call just made shows in the history 3000 ms after the last completion.
    function refreshHistory() {
        if (typeof history !== "undefined" && history !== null)
            history.refresh()
    }

    // Another agent picked the inbound call this agent was answering.
    function showAnsweredElsewhere() {
        takenToast.show()
        currentView = "dialer"
        // Ends the wrap-up of a call that is already "completed"; the second
        // call 400 ms later catches a teardown that was still under way.
        call.finishWrapup()
        takenToastFinalize.restart()
    }

    // Closes every popup the window has open: the settings and the sign-out
    // question, the presence list, a page's drop-down or combo box (also one
    // open inside another popup). A layer that must be seen whole (the
    // ringing overlay, a call that starts by itself) calls it before it takes
    // the keys, so nothing stays drawn over it holding them. Tool tips are
    // left to their controls.
    function closePopups() {
        // Every open popup has its item in the window's popup layer: with
        // none there is nothing to look for.
        const layer = Overlay.overlay
        let any = false
        for (let i = 0; layer && i < layer.children.length; ++i)
            any = any || layer.children[i].visible
        if (!any)
            return
        // Popups are declared among items (their resources), a combo box
        // holds its own, and a popup's content may hold further ones.
        const visit = (o) => {
            if (!o)
                return
            if (o instanceof T.Popup) {
                if (o.opened && !(o instanceof T.ToolTip))
                    o.close()
                visit(o.contentItem)
                return
            }
            if (o instanceof T.ComboBox)
                visit(o.popup)
            if (o instanceof Item) {
                for (let i = 0; i < o.resources.length; ++i)
                    visit(o.resources[i])
                for (let i = 0; i < o.children.length; ++i)
                    visit(o.children[i])
            }
        }
        visit(win.contentItem)
    }

    // The agent's own way to another page (the rail, the header, "View all
    // calls"): what it shows came up at the agent's request, under a pointer
    // that is on its way to it, so no page arms the press guard for it.
    property bool navigating: false
    function navigate(key, fromDrawer) {
        if (key === "settings") {
            deviceSettings.open()
        } else {
            win.navigating = true
            currentView = key
            win.navigating = false
            // Going elsewhere is acting on a call that was not placed.
            notPlacedToast.dismiss()
        }
        if (fromDrawer)
            sidebarPinned = false
    }

    width: 1100
    height: 720
    minimumWidth: 680
    minimumHeight: 640
    visible: true
    title: Branding.appName
    color: Theme.bg

    Component.onCompleted: {
        Theme.dark = store.darkMode()
        if (app.loggedIn && !availability.loading)
            win.availabilityKnown = true
    }

    Timer {
        id: historyRefreshTimer
        objectName: "historyRefreshTimer"
        interval: 3000
        onTriggered: win.refreshHistory()
    }
    Timer {
        id: takenToastFinalize
        objectName: "takenToastFinalize"
        interval: 400
        onTriggered: call.finishWrapup()
    }

    Connections {
        target: call
        function onStateChanged() {
            if (call.state === "completed") {
                historyRefreshTimer.restart()
                // The end of a call brings its wrap-up forward, as its start
                // brought the call: its countdown does not run out unseen
                // beneath the profile page. The keys land on the wrap-up's
                // heading as the in-call page comes on screen. The sign-out
                // question the agent is answering stays: its wording follows
                // the call, and the wrap-up comes forward if it is cancelled.
                if (win.currentView === "profile" && !win.signingOut && !logoutConfirm.visible) {
                    win.closePopups()
                    win.currentView = "dialer"
                }
            }
            // The dialer page after a call starts from the saved choices.
            if (call.state !== "idle")
                DialDraft.forget()
        }
        function onAnsweredElsewhere() { win.showAnsweredElsewhere() }
    }
    Connections {
        target: app
        function onDialNumberRequested(number) { win.currentView = "dialer" }
        function onSigningOut() {
            win.signingOut = true
            // A field being typed in (a wrap-up's note, a call's data
            // field) hands its text over, as leaving it does, before the
            // call is finished and recorded (an expired session comes
            // while the agent types).
            if (win.activeFocusItem)
                win.activeFocusItem.focus = false
        }
        function onLoggedInChanged() {
            if (app.loggedIn)
                return
            DialDraft.forget()
            notPlacedToast.dismiss()
            win.signingOut = false
            win.availabilityKnown = false
            // The next session starts on the dialer page, the keys in its
            // number field.
            win.currentView = "dialer"
        }
    }
    Connections {
        target: availability
        function onChanged() {
            if (app.loggedIn && !availability.loading)
                win.availabilityKnown = true
        }
    }

    // Ambient background: a vertical wash with two violet glows, dimmed in the
    // light theme where full strength would look muddy on white.
    //
    // On the software path it is painted into pictures, once and again only
    // when the window's size or the theme changes, in strips lower than 96
    // pixels: a list drawn through a layer (see Icon.qml) is drawn again whole
    // with every frame of the window, and the background beneath it with it,
    // so each small change elsewhere (the traffic meter's figures every time
    // the notification stream's heartbeat passes) refilled the gradients over
    // the list's whole height. Qt's raster engine hands a fill of 96 rows or
    // more to its thread pool in slices, which woke four threads for every
    // such frame of an idle window; a strip is copied on the drawing thread.
    // (The dark theme's see-through cards beneath such lists are filled in
    // bands for the same reason: BandedFill.qml.)
    Item {
        id: ambientBg
        objectName: "ambientBg"
        readonly property real glow: Theme.dark ? 1.0 : 0.35
        readonly property bool pictured: GraphicsInfo.api === GraphicsInfo.Software
        // The glows: centre, radius and the alphas at the centre and halfway.
        readonly property var glows: [
            { x: 0.88 * width, y: -0.05 * height, r: 0.75 * Math.max(width, height),
              inner: 0.16 * glow, middle: 0.04 * glow },
            { x: 0.12 * width, y: 1.05 * height, r: 0.6 * Math.max(width, height),
              inner: 0.10 * glow, middle: 0.02 * glow }
        ]
        readonly property int stripHeight: Math.max(1, Math.floor(90 / Screen.devicePixelRatio))
        anchors.fill: parent
        z: -1

        Rectangle {
            anchors.fill: parent
            visible: !ambientBg.pictured
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.bgTop }
                GradientStop { position: 1; color: Theme.bg }
            }
        }
        Repeater {
            model: ambientBg.pictured ? [] : ambientBg.glows
            Shape {
                id: glowShape
                required property var modelData
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: glowShape.modelData.x
                        centerY: glowShape.modelData.y
                        focalX: centerX
                        focalY: centerY
                        centerRadius: glowShape.modelData.r
                        GradientStop { position: 0.0; color: Qt.rgba(0.486, 0.227, 0.929, glowShape.modelData.inner) }
                        GradientStop { position: 0.5; color: Qt.rgba(0.486, 0.227, 0.929, glowShape.modelData.middle) }
                        GradientStop { position: 1.0; color: Qt.rgba(0.486, 0.227, 0.929, 0) }
                    }
                    startX: 0; startY: 0
                    PathLine { x: ambientBg.width; y: 0 }
                    PathLine { x: ambientBg.width; y: ambientBg.height }
                    PathLine { x: 0; y: ambientBg.height }
                    PathLine { x: 0; y: 0 }
                }
            }
        }
        // The strips stay as the window's height changes: a change of their
        // number adds or removes strips at the bottom only (a model of a
        // plain count would make them all anew), and each is painted again
        // for the new size.
        readonly property int stripCount: pictured ? Math.ceil(height / stripHeight) : 0
        function syncStrips() {
            while (strips.count < stripCount)
                strips.append({})
            while (strips.count > stripCount)
                strips.remove(strips.count - 1)
        }
        onStripCountChanged: syncStrips()
        Component.onCompleted: syncStrips()
        ListModel { id: strips }
        Repeater {
            model: strips
            Canvas {
                id: strip
                required property int index
                y: index * ambientBg.stripHeight
                width: ambientBg.width
                height: Math.min(ambientBg.stripHeight, ambientBg.height - y)
                renderTarget: Canvas.Image
                renderStrategy: Canvas.Immediate
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.translate(0, -y)
                    const wash = ctx.createLinearGradient(0, 0, 0, ambientBg.height)
                    wash.addColorStop(0, Theme.bgTop)
                    wash.addColorStop(1, Theme.bg)
                    ctx.fillStyle = wash
                    ctx.fillRect(0, y, width, height)
                    for (const g of ambientBg.glows) {
                        const fill = ctx.createRadialGradient(g.x, g.y, 0, g.x, g.y, g.r)
                        fill.addColorStop(0.0, Qt.rgba(0.486, 0.227, 0.929, g.inner))
                        fill.addColorStop(0.5, Qt.rgba(0.486, 0.227, 0.929, g.middle))
                        fill.addColorStop(1.0, Qt.rgba(0.486, 0.227, 0.929, 0))
                        ctx.fillStyle = fill
                        ctx.fillRect(0, y, width, height)
                    }
                }
                // The glows follow the window's size and the theme, as do
                // the wash's colours.
                Connections {
                    target: ambientBg
                    function onGlowsChanged() { strip.requestPaint() }
                }
            }
        }
    }

    // Sign-in gate: a fresh sign-in screen each time the agent is signed out.
    Loader {
        id: signInGate
        objectName: "signInGate"
        anchors.fill: parent
        active: !app.loggedIn
        visible: active
        sourceComponent: Component { LoginScreen {} }
        onLoaded: pressGuard.arm(signInGate)
    }

    RowLayout {
        id: shell
        objectName: "shell"
        anchors.fill: parent
        spacing: 0
        visible: app.loggedIn
        // Beneath the ringing overlay nothing takes keys or the focus.
        enabled: !incomingLoader.active
        // Signed in, the shell comes up where the sign-in screen was.
        onVisibleChanged: if (visible) pressGuard.arm(shell)

        Item {
            id: railSlot
            Layout.preferredWidth: sidebar.reservedWidth
            Layout.fillHeight: true
            z: 50
            Sidebar {
                id: sidebar
                objectName: "sidebar"
                height: railSlot.height
                currentView: win.currentView
                overlayMode: win.compact
                pinned: win.sidebarPinned
                onNavigate: (key) => win.navigate(key, false)
            }

            // A call that could not be placed (its creation failed, or,
            // ended before the backend named it, it failed after its
            // wrap-up was done): the agent reads which call and why, and
            // that nothing was recorded. The notice stays until the agent
            // acts: a new call, an edit of the number on the dialer page,
            // another page, Escape, or a click on it or its Dismiss button.
            // It stands in the rail's empty stretch above the status strip,
            // where it covers nothing the agent may need (the header's
            // presence and number, a page's controls) and moves nothing;
            // just ahead of the header and the page in the order Tab walks.
            NotPlacedNotice {
                id: notPlacedToast
                objectName: "notPlacedToast"
                readonly property real room: sidebar.spareBottom - sidebar.spareTop - 16
                x: 10
                width: sidebar.fullWidth - 20
                maxHeight: room
                y: Math.max(sidebar.spareTop + 8, sidebar.spareBottom - 8 - height)
                // The second click of a double-click on it is not for what
                // it uncovers.
                onPressedAway: pressGuard.arm(shell)
                onKeysLeft: {
                    for (const page of [inCallLoader, dialerLoader, historyLoader, contactsLoader, analyticsLoader,
                                        summaryLoader, transfersLoader, profileLoader])
                        page.takeKeys()
                }
            }
        }

        ColumnLayout {
            id: contentColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            HeaderBar {
                Layout.fillWidth: true
            }
            // The update banner's room above the page. The page gives it
            // (or takes it back) only while nothing on the two is being aimed
            // at: with the pointer elsewhere, or resting (not moved for
            // `restMs`), and no popup open. Until then a banner that comes
            // waits and a banner that goes leaves its room empty, so the page
            // does not slide under a pointer on its way to something on it.
            // A move of the page arms the guard over the two, for a click
            // on the spot where the pointer rests.
            Item {
                id: bannerSlot
                objectName: "bannerSlot"
                Layout.fillWidth: true
                Layout.preferredHeight: room

                property real room: 0
                property int restMs: 1500
                readonly property bool pointerOver: slotHover.hovered || pageHover.hovered
                // Not moved over the two for `restMs`.
                property bool resting: true
                readonly property bool steady: !(pointerOver && !resting) && !popupShown
                // A popup of the window is open (a drop-down over the page).
                readonly property bool popupShown: {
                    const layer = Overlay.overlay
                    for (let i = 0; layer && i < layer.children.length; ++i) {
                        if (layer.children[i].visible)
                            return true
                    }
                    return false
                }
                function settle() {
                    if (steady)
                        room = updateBanner.implicitHeight
                }
                function pointerAt(at) {
                    if (Math.abs(at.x - lastPointer.x) < 1 && Math.abs(at.y - lastPointer.y) < 1)
                        return
                    lastPointer = at
                    resting = false
                    pointerRest.restart()
                }
                property point lastPointer
                onSteadyChanged: settle()
                onRoomChanged: {
                    pressGuard.arm(bannerSlot)
                    pressGuard.arm(pageArea)
                }

                HoverHandler {
                    id: slotHover
                    onPointChanged: bannerSlot.pointerAt(point.scenePosition)
                }
                Timer {
                    id: pointerRest
                    interval: bannerSlot.restMs
                    onTriggered: bannerSlot.resting = true
                }

                UpdateBanner {
                    id: updateBanner
                    objectName: "updateBanner"
                    anchors.fill: parent
                    visible: wanted && bannerSlot.room > 0
                    onImplicitHeightChanged: bannerSlot.settle()
                }
            }

            Item {
                id: pageArea
                objectName: "pageArea"
                Layout.fillWidth: true
                Layout.fillHeight: true

                HoverHandler {
                    id: pageHover
                    onPointChanged: bannerSlot.pointerAt(point.scenePosition)
                }

                LoadingBar {
                    objectName: "loadingBar"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    running: win.availabilityLoading
                }

                PageLoader {
                    id: inCallLoader
                    objectName: "inCallLoader"
                    opening: win.navigating
                    anchors.fill: parent
                    page: "InCallView"
                    fades: false
                    active: app.loggedIn && call.state !== "idle"
                    // Beneath the profile page, which draws above it.
                    covered: profileLoader.wanted
                    // A call that starts (answered on the overlay, answered
                    // at once in "available", placed from a hand-off) comes
                    // up with nothing left over it: no popup, and not the
                    // profile page, which would hide it whole. The profile
                    // page opened during the call still draws over it.
                    onActiveChanged: {
                        if (!active)
                            return
                        win.closePopups()
                        if (win.currentView === "profile")
                            win.currentView = "dialer"
                    }
                    // Under the profile page no click or key reaches the call.
                    enabled: !profileLoader.wanted
                }
                // The dialer page is made afresh each time dialling becomes
                // possible; the history page with it, so switching between the
                // two cross-fades existing pages.
                PageLoader {
                    id: dialerLoader
                    objectName: "dialerLoader"
                    opening: win.navigating
                    anchors.fill: parent
                    page: "DialerScreen"
                    active: win.canDialNow
                    opacity: active && win.currentView === "dialer" ? 1 : 0
                }
                PageLoader {
                    id: historyLoader
                    objectName: "historyLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.canDialNow
                    anchors.fill: parent
                    page: "HistoryScreen"
                    active: wanted || created
                    opacity: wanted && win.currentView === "history" ? 1 : 0
                }
                PageLoader {
                    id: contactsLoader
                    objectName: "contactsLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.canDialNow && win.currentView === "contacts"
                    anchors.fill: parent
                    page: "ContactsScreen"
                    active: wanted || created
                    opacity: wanted ? 1 : 0
                }
                PageLoader {
                    id: analyticsLoader
                    objectName: "analyticsLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.canDialNow && win.currentView === "analytics"
                    anchors.fill: parent
                    page: "AnalyticsScreen"
                    active: wanted || created
                    opacity: wanted ? 1 : 0
                }
                PageLoader {
                    id: summaryLoader
                    objectName: "summaryLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.canDialNow && win.currentView === "totals"
                    anchors.fill: parent
                    page: "SummaryScreen"
                    active: wanted || created
                    opacity: wanted ? 1 : 0
                }
                PageLoader {
                    id: transfersLoader
                    objectName: "transfersLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.canDialNow && win.currentView === "transfers"
                    anchors.fill: parent
                    page: "TransfersScreen"
                    active: wanted || created
                    opacity: wanted ? 1 : 0
                }
                // Over a call the profile page covers the in-call page whole
                // (which takes no input meanwhile): an opaque page beneath it,
                // fading with it.
                Rectangle {
                    id: profileBackdrop
                    objectName: "profileBackdrop"
                    anchors.fill: parent
                    z: 5
                    color: Theme.bg
                    visible: inCallLoader.active && profileLoader.visible
                    // Exactly 1 over the fade's last stretch, never a hair
                    // short of it: the software renderer ignores an opacity
                    // change below its fuzzy threshold, so after a frame at
                    // 0.9999998 the final 1 never reached it and the backdrop
                    // stayed drawn at 255/256, the call showing through.
                    opacity: profileLoader.opacity >= 0.99 ? 1 : profileLoader.opacity
                }
                // The profile page shows whatever the availability or the call.
                // Fading out, it takes no click aimed at the page it uncovers.
                PageLoader {
                    id: profileLoader
                    objectName: "profileLoader"
                    opening: win.navigating
                    readonly property bool wanted: win.currentView === "profile"
                    anchors.fill: parent
                    z: 5
                    page: "ProfileScreen"
                    active: wanted || created
                    enabled: wanted
                    opacity: wanted ? 1 : 0
                }

                Connections {
                    target: contactsLoader.item
                    ignoreUnknownSignals: true
                    // The contact is only put into the dialpad, never dialled.
                    function onDialRequested(number) {
                        app.requestDial(app.normalizePhone(number))
                        win.currentView = "dialer"
                    }
                }
                Connections {
                    target: profileLoader.item
                    ignoreUnknownSignals: true
                    function onSignOutRequested() { logoutConfirm.open() }
                }

                OfflineCard {
                    id: offlineCard
                    objectName: "offlineCard"
                    anchors.centerIn: parent
                    visible: !win.availabilityLoading && !availability.canDial && call.state === "idle"
                             && win.currentView !== "profile"
                }
            }
        }
    }

    // Drawer of a narrow window: a second rail floating over the content, so
    // the pages are never squeezed. A popup like any other: while it is open
    // the keys stay in it and nothing behind its scrim takes a key or a
    // click; Escape or a press beside it closes it, and so does a call that
    // rings or starts (closePopups). Opening it leaves the keys on the
    // drawer itself, where Space and Return do nothing; Tab walks its
    // controls.
    Popup {
        id: drawer
        objectName: "drawer"
        readonly property bool wanted: app.loggedIn && win.compact && win.sidebarPinned
        x: 0
        y: 0
        height: win.height
        padding: 0
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: null
        Overlay.modal: Rectangle {
            objectName: "drawerScrim"
            color: Qt.rgba(0, 0, 0, 0.5)
        }
        PopupName { popup: drawer; name: qsTr("Menu") }
        onWantedChanged: wanted ? open() : close()
        // Closed by the agent or for a call: the menu is collapsed. Closed
        // because the window grew wide, it comes back when it narrows.
        onClosed: if (drawer.wanted) win.sidebarPinned = false
        contentItem: Sidebar {
            objectName: "overlaySidebar"
            currentView: win.currentView
            overlayMode: false
            pinned: true
            onNavigate: (key) => win.navigate(key, true)
        }
    }

    PageLoader {
        id: incomingLoader
        objectName: "incomingLoader"
        anchors.fill: parent
        z: 100
        page: "IncomingCallOverlay"
        fades: false
        active: app.loggedIn && incoming.count > 0 && call.state === "idle"
        // The ringing call is not hidden under a popup left open, nor does
        // such a popup keep keys that the layer's Accept then takes; the
        // layer gives Accept the focus once they are closed. When it goes,
        // what it covered comes back under the pointer by itself.
        onActiveChanged: {
            if (active)
                win.closePopups()
            else
                pressGuard.arm(shell)
        }
    }

    TakenCallToast {
        id: takenToast
        objectName: "takenToast"
        z: 200
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 18 + (1 - shown) * -60
    }

    Connections {
        target: call
        function onCallNotPlaced(number, reason) {
            notPlacedToast.number = number
            notPlacedToast.reason = reason
            notPlacedToast.show()
            // It comes up by itself, maybe under the pointer.
            pressGuard.arm(notPlacedToast)
        }
        function onStateChanged() {
            if (call.state === "connecting")
                notPlacedToast.dismiss()
        }
    }
    // The agent's edit of the number (typed, from the keypad, deleted, a
    // recent call picked, one handed over). The page restores its number
    // while it is made, before it is the loader's item: that is no edit.
    Connections {
        target: dialerLoader.item
        ignoreUnknownSignals: true
        function onNumberChanged() { notPlacedToast.dismiss() }
    }
    // Escape is the notice's only while it is up (a disabled shortcut
    // would still take the key); an open popup takes it first.
    Shortcut {
        sequences: notPlacedToast.up ? [StandardKey.Cancel] : []
        onActivated: notPlacedToast.dismiss()
    }
    // Away from a call, Escape goes back to it (after the notice's).
    Shortcut {
        sequences: win.awayFromCall && !notPlacedToast.up ? [StandardKey.Cancel] : []
        onActivated: win.navigate("dialer", false)
    }

    // A sign-out under way: the window says so at once, and what it is
    // finishing, and takes no new work (no call, no second sign-out) until
    // the sign-in screen comes. Closing the window still quits.
    Popup {
        id: signingOutLayer
        objectName: "signingOutLayer"
        readonly property bool wanted: app.signOutUnderway
        x: 0
        y: 0
        width: win.width
        height: win.height
        padding: 0
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        // It covers the window whole and dims it itself.
        dim: false
        background: null
        PopupName { popup: signingOutLayer; name: qsTr("Signing out") }
        onWantedChanged: wanted ? open() : close()
        // Only the sign-out's end closes it.
        onClosed: if (wanted) open()
        Item {
            anchors.fill: parent
            // Keys typed meanwhile act on nothing.
            focus: true
            Keys.onPressed: (event) => { event.accepted = true }
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.62)
            }
            Rectangle {
                anchors.centerIn: parent
                width: 300
                height: signingOutColumn.implicitHeight + 44
                radius: 16
                color: Theme.bgTop
                border.width: 1
                border.color: Theme.borderHover
                Column {
                    id: signingOutColumn
                    anchors.centerIn: parent
                    width: parent.width - 44
                    spacing: 8
                    Label {
                        objectName: "signingOutHeading"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Signing out…")
                        color: Theme.text
                        font.pixelSize: 18
                        font.bold: true
                    }
                    Label {
                        objectName: "signingOutActivity"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        // The line keeps its place while it has nothing to say.
                        text: app.signOutActivity.length > 0 ? app.signOutActivity : " "
                        color: Theme.textDim
                        font.pixelSize: 13
                        wrapMode: Text.WordWrap
                        Accessible.name: app.signOutActivity
                    }
                }
            }
        }
    }

    // The settings popup, opened from the rail and the header.
    DeviceSettings {
        id: deviceSettings
        objectName: "deviceSettings"
    }

    Dialog {
        id: logoutConfirm
        objectName: "logoutConfirm"
        width: 320
        padding: 0
        modal: true
        // Takes the focus while open; Tab stays inside, Escape cancels.
        focus: true
        onOpened: {
            signOutCallSlot.keptHeight = signOutCallSlot.wordingHeight
            cancelSignOut.forceActiveFocus(Qt.TabFocusReason)
        }
        PopupName { popup: logoutConfirm; name: qsTr("Sign out?") }
        anchors.centerIn: Overlay.overlay
        header: null
        footer: null
        background: Rectangle {
            radius: 16
            color: Theme.bgTop
            border.width: 1
            border.color: Theme.borderHover
        }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.78) }
        // Cancelled over a call that ended meanwhile under the profile
        // page: its wrap-up comes forward now.
        property bool confirmed: false
        // Whether the question speaks of a call: fixed when it opens, so
        // that its size, and its buttons' place, stay while it is open
        // whatever the call does meanwhile (a call starting closes it).
        property bool aboutACall: false
        onAboutToShow: {
            confirmed = false
            aboutACall = call.state !== "idle" && call.state !== "error"
            signOutCallSlot.keptHeight = 0
        }
        onClosed: {
            if (!confirmed && call.state === "completed" && win.currentView === "profile" && !win.signingOut)
                win.currentView = "dialer"
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 16
            Label {
                Layout.topMargin: 22
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                text: qsTr("Sign out?")
                color: Theme.text
                font.pixelSize: 18
                font.bold: true
            }
            // What signing out does to the call follows the call while the
            // question is open: a call being set up or in progress ends, an
            // open wrap-up is finished as Done does, and a call that ended
            // meanwhile (its wrap-up over, its set-up failed) is left alone.
            // The wordings share one place as high as the longest, kept
            // from the question's opening to its closing, so the buttons
            // below do not move whatever the call does.
            Item {
                id: signOutCallSlot
                objectName: "signOutCallSlot"
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                visible: logoutConfirm.aboutACall
                readonly property real wordingHeight: Math.max(signOutEndsCall.implicitHeight, signOutSavesWrapup.implicitHeight,
                                                               signOutCallEnded.implicitHeight)
                // Never lower while the question is open (a number that
                // comes later may take fewer lines).
                property real keptHeight: 0
                onWordingHeightChanged: if (logoutConfirm.opened) keptHeight = Math.max(keptHeight, wordingHeight)
                implicitHeight: Math.max(keptHeight, wordingHeight)
                Label {
                    id: signOutEndsCall
                    objectName: "signOutEndsCall"
                    width: parent.width
                    visible: call.state === "connecting" || call.state === "ringing" || call.state === "in-progress"
                    text: qsTr("The call with %1 will end.").arg(call.number)
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                }
                Label {
                    id: signOutSavesWrapup
                    objectName: "signOutSavesWrapup"
                    width: parent.width
                    visible: call.state === "completed"
                    text: qsTr("The wrap-up of the call with %1 will be saved.").arg(call.number)
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                }
                Label {
                    id: signOutCallEnded
                    objectName: "signOutCallEnded"
                    width: parent.width
                    visible: call.state === "idle" || call.state === "error"
                    text: call.number !== "" ? qsTr("The call with %1 has ended.").arg(call.number)
                                             : qsTr("The call has ended.")
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                text: qsTr("You'll need to sign in again with your phone number.")
                color: Theme.textDim
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 18
                spacing: 10
                Item { Layout.fillWidth: true }
                Button {
                    id: cancelSignOut
                    objectName: "cancelSignOut"
                    text: qsTr("Cancel")
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 38
                    contentItem: Text {
                        text: qsTr("Cancel")
                        color: Theme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 10
                        color: cancelSignOut.hovered ? Theme.cardAlt : Theme.card
                        border.width: 1
                        border.color: Theme.borderHard
                    }
                    FocusRing { shown: cancelSignOut.visualFocus; cornerRadius: 10 }
                    onClicked: logoutConfirm.close()
                }
                Button {
                    id: confirmSignOut
                    objectName: "confirmSignOut"
                    text: qsTr("Sign out")
                    Layout.preferredWidth: 110
                    Layout.preferredHeight: 38
                    contentItem: Text {
                        text: qsTr("Sign out")
                        color: "white"
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 10
                        color: Theme.red
                    }
                    FocusRing { shown: confirmSignOut.visualFocus; cornerRadius: 10 }
                    onClicked: {
                        logoutConfirm.confirmed = true
                        logoutConfirm.close()
                        app.signOut()
                    }
                }
            }
        }
    }
}
