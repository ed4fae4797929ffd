import QtQuick
import QtTest
import QuorbaDialer

// The profile page's update card against the updater fake, through all seven
// updater states: the tile, the status line, which button shows and what it
// calls, the progress bar and restart note, the release notes.
TestCase {
    id: tc
    name: "UpdateCard"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component {
        id: cardComponent
        ProfileScreen.UpdateCard {}
    }

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }
    function makeCard(w) {
        const card = createTemporaryObject(cardComponent, tc, { width: w || 500 })
        verify(card)
        waitForRendering(card)
        return card
    }
    function sameColor(a, b, what) {
        verify(Qt.colorEqual(a, b), what + ": " + a + " is not " + b)
    }

    function test_states_data() {
        const base = { latestVersion: "1.5.0", releaseNotes: "Faster start-up.\nFixes for headsets.",
                       downloadPercent: 42, errorMessage: "Download failed — please try again" }
        function row(state, more) {
            const r = { tag: state, updater: Object.assign({}, base, { state: state }) }
            return Object.assign(r, more)
        }
        const idleLike = { icon: "refresh", tint: "textDim", status: "Check for the latest version", statusColor: "textDim",
                           upd: "Check for updates", updEnabled: true, dl: false, progress: false, notes: false, spins: false }
        return [
            row("idle", idleLike),
            row("ready", idleLike),
            row("checking", { icon: "refresh", tint: "textDim", status: "Checking for updates…", statusColor: "textDim",
                              upd: "Checking…", updEnabled: false, dl: false, progress: false, notes: false, spins: true }),
            row("available", { icon: "arrow-up-right", tint: "brand", status: "A new version is available — v1.5.0",
                               statusColor: "brand", upd: null, dl: true, progress: false, notes: true, spins: false }),
            row("checked", { icon: "check", tint: "green", status: "This version is up to date", statusColor: "textDim",
                             upd: "Check for updates", updEnabled: true, dl: false, progress: false, notes: false, spins: false }),
            row("downloading", { icon: "refresh", tint: "textDim", status: "Downloading update… 42%", statusColor: "textDim",
                                 upd: null, dl: false, progress: true, notes: false, spins: false }),
            row("error", { icon: "x", tint: "red", status: "Download failed — please try again", statusColor: "red",
                           upd: "Check for updates", updEnabled: true, dl: false, progress: false, notes: false, spins: false }),
        ]
    }
    function test_states(data) {
        const card = makeCard()
        fake.update(updater, data.updater)
        compare(el(card, "versionText").text, "Version v1.4.2")
        compare(el(card, "tileIcon").name, data.icon)
        sameColor(el(card, "tile").tint, Theme[data.tint], "tint")
        sameColor(el(card, "tileIcon").color, Theme[data.tint], "tile icon")
        compare(el(card, "statusText").text, data.status)
        sameColor(el(card, "statusText").color, Theme[data.statusColor], "status line")

        const upd = el(card, "updBtn")
        compare(upd.visible, data.upd !== null)
        if (data.upd !== null) {
            compare(upd.text, data.upd)
            compare(upd.enabled, data.updEnabled)
            compare(upd.background.opacity, data.updEnabled ? 1 : 0.5)
        }
        compare(el(card, "spin").running, data.spins)
        compare(el(card, "dlBtn").visible, data.dl)
        compare(el(card, "progressTrack").visible, data.progress)
        compare(el(card, "restartNote").visible, data.progress)
        compare(el(card, "releaseNotes").visible, data.notes)
        if (data.notes)
            compare(el(card, "releaseNotes").text, data.updater.releaseNotes)

        // What the offered button calls; a disabled one calls nothing.
        if (data.upd !== null) {
            mouseClick(upd)
            compare(fake.count(updater, "checkForUpdates"), data.updEnabled ? 1 : 0)
        }
        if (data.dl) {
            mouseClick(el(card, "dlBtn"))
            compare(fake.count(updater, "downloadAndInstall"), 1)
        }
        compare(fake.count(updater, "dismiss"), 0)
    }

    // While the install waits for the call to end the card says so, in place
    // of the restart note while the download runs; no button is offered, as
    // the install is already under way.
    function test_waitsForTheCall_data() {
        return [
            { tag: "downloading", u: { state: "downloading", downloadPercent: 42, installWaiting: true },
              status: "Downloading update… 42%", note: "Installs when the call ends", progress: true },
            { tag: "verified, waiting", u: { state: "ready", downloadPercent: 100, installWaiting: true },
              status: "Installs when the call ends", progress: false },
            // After the call: its requests still unanswered, then the
            // agent's pause (no call at all once the agent clicks or types).
            { tag: "verified, waiting for the saves", u: { state: "ready", downloadPercent: 100, installWaiting: true,
                                                           installWaitsFor: "saves" },
              status: "Installs once the call's data is saved", progress: false },
            { tag: "downloading, waiting for a pause", u: { state: "downloading", downloadPercent: 42, installWaiting: true,
                                                            installWaitsFor: "pause" },
              status: "Downloading update… 42%", note: "Installs at a pause in your work", progress: true },
            { tag: "verified, waiting for a pause", u: { state: "ready", downloadPercent: 100, installWaiting: true,
                                                         installWaitsFor: "pause" },
              status: "Installs at a pause in your work", progress: false },
            { tag: "downloading, no call", u: { state: "downloading", downloadPercent: 42, installWaiting: false },
              status: "Downloading update… 42%", note: "The app will restart to finish installing.", progress: true },
            // The installer has started; the quit waits for a call that came in.
            { tag: "installing, quit waits", u: { state: "ready", downloadPercent: 100, installWaiting: true,
                                                  installing: true },
              status: "Installing the update…", progress: false },
        ]
    }
    function test_waitsForTheCall(data) {
        const card = makeCard()
        fake.update(updater, Object.assign({ latestVersion: "1.4.3" }, data.u))
        compare(el(card, "statusText").text, data.status)
        compare(el(card, "progressTrack").visible, data.progress)
        compare(el(card, "restartNote").visible, data.progress)
        if (data.note !== undefined)
            compare(el(card, "restartNote").text, data.note)
        verify(!el(card, "updBtn").visible)
        verify(!el(card, "dlBtn").visible)
        // The call ends: the card follows the updater again.
        fake.update(updater, { state: "ready", installWaiting: false, installing: false })
        compare(el(card, "statusText").text, "Check for the latest version")
    }

    // The fill is the track's width times the percentage.
    function test_progress_data() {
        return [
            { tag: "no total reported yet", percent: 0, status: "Downloading update… 0%" },
            { tag: "part way", percent: 7, status: "Downloading update… 7%" },
            { tag: "done", percent: 100, status: "Downloading update… 100%" },
        ]
    }
    function test_progress(data) {
        const card = makeCard()
        fake.update(updater, { state: "downloading", downloadPercent: data.percent })
        const track = el(card, "progressTrack")
        waitForRendering(card)
        compare(el(card, "statusText").text, data.status)
        tryCompare(el(card, "progressFill"), "width", track.width * data.percent / 100)
    }

    // The turning icon stops where it got to and starts over at the next check;
    // the tile's icon never turns.
    function test_checkIconTurnsOnlyWhileChecking() {
        const card = makeCard()
        const icon = el(card, "updIcon")
        compare(icon.rotation, 0)
        fake.set(updater, "state", "checking")
        tryVerify(() => icon.rotation > 0)
        compare(el(card, "tileIcon").rotation, 0)
        fake.set(updater, "state", "checked")
        verify(!el(card, "spin").running)
        const stopped = icon.rotation
        waitForRendering(card)
        compare(icon.rotation, stopped)
    }

    // Hidden rows take no room: "available" without notes is as tall as "idle".
    function test_noGapWithoutNotes() {
        const card = makeCard()
        const idle = card.height
        fake.update(updater, { state: "available", latestVersion: "1.5.0", releaseNotes: "" })
        verify(!el(card, "releaseNotes").visible)
        compare(card.height, idle)
        fake.set(updater, "releaseNotes", "Notes")
        tryVerify(() => card.height > idle)
        compare(card.height, el(card, "appCol").implicitHeight + 28)
    }

    // Long texts from the server wrap and grow the card; none is cut, and
    // markup is shown as written.
    function test_longTextsWrap_data() {
        const longText = "The update server could not be reached because the connection was reset while reading the manifest, please try again later"
        return [
            { tag: "error", updater: { state: "error", errorMessage: longText }, text: "statusText" },
            { tag: "release notes", updater: { state: "available", latestVersion: "1.5.0", releaseNotes: longText + " " + longText },
              text: "releaseNotes" },
            { tag: "markup", updater: { state: "available", latestVersion: "1.5.0", releaseNotes: "<b>bold</b> <img src=x>" },
              text: "releaseNotes", plain: true },
        ]
    }
    function test_longTextsWrap(data) {
        const card = makeCard(320)
        const shortHeight = card.height
        fake.update(updater, data.updater)
        waitForRendering(card)
        const t = el(card, data.text)
        compare(t.textFormat, Text.PlainText)
        compare(t.text, data.updater.releaseNotes !== undefined && data.text === "releaseNotes"
                ? data.updater.releaseNotes : data.updater.errorMessage)
        if (!data.plain) {
            verify(t.lineCount > 1)
            verify(!t.truncated)
            verify(card.height > shortHeight)
        }
        verify(t.width <= el(card, "appCol").width)
    }
}
