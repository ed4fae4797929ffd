import QtQuick
import QtQuick.Controls
import "FocusPlace.js" as FocusPlace

// One page of the main window's page area, found by its type name.
//
// How a page is found: `page` names a QML type of this module ("DialerScreen",
// "HistoryScreen", ...), that is the file <page>.qml next to Main.qml in the
// module. When the module has no such file (the page is not built yet) the
// loader shows a plain page naming the page to come instead. Adding a page to
// the program therefore needs no change here or in Main: drop <page>.qml into
// qml/ and it is hosted under its view key.
//
// The loader creates its page at once when it becomes active (never in the
// background). With `fades` set it is visible only while its opacity is
// above 0, and every opacity change takes 160 ms.
//
// Keys follow what is on screen: a page that is going (hidden, fading out,
// covered) gives up the keyboard focus at once, so keys typed meanwhile reach
// nothing rather than a page the agent cannot see; a page that comes on
// screen, or takes input again (back from beneath the ringing layer), and
// offers `takeFocus()` is asked to take it, unless an open popup holds the
// keys, which it gives to a control on the window's own account
// (pressGuard.land): a Space or Return pressed twice, or typed on, was meant
// for what was there before.
//
// A page that comes up by itself (a call's page, the dialer page after Done
// or after signing in, a page uncovered when the ringing layer goes) comes up
// under the pointer: the loader arms the press guard over it, so that the
// second click of a double-click on Call, Done, Verify or Accept, meant for
// that button, does not act on what the window put there, while a click the
// agent aims at the new page acts at once. A page the agent opened (`opening`
// while the view changes at the agent's request) arms nothing, nor does a
// page that is disabled and enabled again where it stands.
Loader {
    id: loader

    property string page
    property bool fades: true
    // True once a page (or its placeholder) has been created here.
    property bool created: false
    // The host sets this while the agent's own request changes what shows.
    property bool opening: false
    // Another page is drawn over this one (set by the host).
    property bool covered: false
    // On screen for the agent: made, not covered and, for a fading page, not
    // fading out (the opacity it is heading to, not the one it has now).
    readonly property bool shown: active && item !== null && !covered
                                  && (!fades || (fade.targetValue !== undefined ? fade.targetValue : opacity) > 0)

    asynchronous: false
    visible: fades ? opacity > 0 : active
    sourceComponent: resolve(page)

    function resolve(name) {
        if (name === "")
            return null
        const c = Qt.createComponent(name + ".qml", Component.PreferSynchronous)
        return c.status === Component.Ready ? c : placeholder
    }

    onLoaded: created = true

    onShownChanged: {
        if (!shown && loader.activeFocus)
            loader.focus = false
        if (!shown)
            return
        if (!loader.opening)
            arm()
        focusTurn.restart()
        // A page that does not fade in is on screen with the next frame.
        if (!fades)
            shownUnlogged = true
    }
    onEnabledChanged: if (shown && enabled) focusTurn.restart()
    // What lies under the pointer here came up by itself.
    function arm() { pressGuard.arm(loader) }
    // The keys left what held them over the page (a notice that went):
    // the page shown takes them back, as when it came on screen.
    function takeKeys() { focusTurn.restart() }

    // Asked once the change that brought the page has run its course (a popup
    // that is being closed for it, the page before it leaving).
    Timer {
        id: focusTurn
        interval: 0
        onTriggered: {
            // A page type says whether it takes the keys by offering the function.
            if (!loader.shown || !loader.item || typeof loader.item.takeFocus !== "function") // qmllint disable
                return
            if (FocusPlace.within(loader.Window.activeFocusItem, loader.Overlay.overlay))
                return
            loader.item.takeFocus() // qmllint disable
        }
    }

    // The log names a page once it has come on screen: its fade-in over (a
    // page that does not fade: its coming) and a frame drawn with it. (One
    // line per page shown; what an interface test of the real program waits
    // for before it looks at the window, or counts an agent's moment from.)
    property bool shownUnlogged: false
    onOpacityChanged: if (fades && opacity === 1) shownUnlogged = true
    Connections {
        target: loader.Window.window
        enabled: loader.shownUnlogged
        function onFrameSwapped() {
            loader.shownUnlogged = false
            console.info("[Display] page shown:", loader.page)
        }
    }

    Behavior on opacity {
        id: fade
        enabled: loader.fades
        NumberAnimation { duration: 160; easing.type: Easing.OutCubic }
    }

    Component {
        id: placeholder
        Rectangle {
            // Opaque where the real page covers what is beneath (the in-call
            // page, the incoming-call overlay).
            color: loader.fades ? "transparent" : Theme.bg
            Column {
                anchors.centerIn: parent
                spacing: 8
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: loader.page
                    color: Theme.text
                    font.pixelSize: 18
                    font.bold: true
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("This page is not part of this build yet.")
                    color: Theme.textDim
                    font.pixelSize: 13
                }
            }
        }
    }
}
