import QtQuick
import QtTest
import QuorbaDialer

// The update banner's faces by updater state, its two actions, and a program
// without an updater.
TestCase {
    id: testCase
    name: "UpdateBanner"
    width: 900
    height: 100
    visible: true
    when: windowShown

    Component {
        id: bannerComp
        UpdateBanner { width: 900 }
    }

    property var banner: null

    function init() {
        fake.reset()
        fake.set(app, "loggedIn", true)
    }
    function make() {
        banner = createTemporaryObject(bannerComp, testCase)
        verify(banner)
        return banner
    }
    function el(name) {
        const o = findChild(banner, name)
        verify(o, "no " + name)
        return o
    }

    function test_faces_data() {
        return [
            { tag: "idle, nothing offered", u: { state: "idle", updateAvailable: false }, shown: false },
            { tag: "checked, nothing offered", u: { state: "checked", updateAvailable: false }, shown: false },
            { tag: "offer with notes", u: { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                            releaseNotes: "Faster call set-up" }, shown: true,
              title: "A new version is available — v1.4.3", subtitle: "Faster call set-up", button: "Update now" },
            { tag: "offer without notes", u: { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                               releaseNotes: "" }, shown: true,
              title: "A new version is available — v1.4.3", subtitle: "You're on v1.4.2", button: "Update now" },
            { tag: "checking keeps the offer", u: { state: "checking", updateAvailable: true, latestVersion: "1.5.0" },
              shown: true, title: "A new version is available — v1.5.0", button: "Update now" },
            { tag: "download started", u: { state: "downloading", updateAvailable: true, downloadPercent: 0 },
              shown: true, title: "Downloading update… 0%", subtitle: "The app will restart to finish installing",
              fill: 0 },
            { tag: "download done", u: { state: "downloading", updateAvailable: true, downloadPercent: 100 },
              shown: true, title: "Downloading update… 100%", fill: 1 },
            { tag: "failure without an offer", u: { state: "error", updateAvailable: false,
                                                    errorMessage: "Couldn't reach the update server" },
              shown: true, title: "Update failed", subtitle: "Couldn't reach the update server", button: "Retry" },
        ]
    }
    function test_faces(data) {
        fake.update(updater, data.u)
        make()
        compare(banner.visible, data.shown)
        compare(banner.implicitHeight, data.shown ? 46 : 0)
        if (!data.shown)
            return
        compare(el("bannerTitle").text, data.title)
        if (data.subtitle !== undefined)
            compare(el("bannerSubtitle").text, data.subtitle)
        const downloading = data.u.state === "downloading"
        compare(el("progress").visible, downloading)
        compare(el("updateBtn").visible, !downloading)
        compare(el("dismissBtn").visible, !downloading)
        if (data.button !== undefined)
            compare(el("updateBtn").text, data.button)
        if (data.fill !== undefined)
            tryCompare(el("progressFill"), "width", el("progress").width * data.fill)
    }

    // While the install waits for the call to end the banner says so and
    // offers nothing to start or dismiss, also when the offer was dismissed
    // before the card's download; once the installer has started and the
    // quit waits for a call that came in, it says the update is installing.
    function test_waitingForTheCall_data() {
        return [
            { tag: "installing, quit waits", u: { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                                  downloadPercent: 100, installWaiting: true, installing: true },
              title: "A new version is available — v1.4.3", progress: false, subtitle: "Installing the update…" },
            { tag: "downloading", u: { state: "downloading", updateAvailable: true, downloadPercent: 30,
                                       installWaiting: true },
              title: "Downloading update… 30%", progress: true },
            { tag: "verified, waiting", u: { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                             downloadPercent: 100, installWaiting: true },
              title: "A new version is available — v1.4.3", progress: false },
            { tag: "waiting after a dismissal", u: { state: "ready", updateAvailable: false, latestVersion: "1.4.3",
                                                     installWaiting: true },
              title: "A new version is available — v1.4.3", progress: false },
            // After the call: its requests still unanswered, then the
            // agent's pause (no call at all once the agent clicks or types).
            { tag: "verified, waiting for the saves", u: { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                                           downloadPercent: 100, installWaiting: true, installWaitsFor: "saves" },
              title: "A new version is available — v1.4.3", progress: false,
              subtitle: "Installs once the call's data is saved" },
            { tag: "verified, waiting for a pause", u: { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                                         downloadPercent: 100, installWaiting: true, installWaitsFor: "pause" },
              title: "A new version is available — v1.4.3", progress: false,
              subtitle: "Installs at a pause in your work" },
            { tag: "downloading, waiting for a pause", u: { state: "downloading", updateAvailable: true, downloadPercent: 30,
                                                            installWaiting: true, installWaitsFor: "pause" },
              title: "Downloading update… 30%", progress: true, subtitle: "Installs at a pause in your work" },
        ]
    }
    function test_waitingForTheCall(data) {
        fake.update(updater, data.u)
        make()
        verify(banner.visible)
        compare(el("bannerTitle").text, data.title)
        compare(el("bannerSubtitle").text, data.subtitle || "Installs when the call ends")
        compare(el("progress").visible, data.progress)
        verify(!el("updateBtn").visible)
        verify(!el("dismissBtn").visible)
    }

    function test_actions() {
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3" })
        make()
        mouseClick(el("updateBtn"))
        compare(fake.count(updater, "downloadAndInstall"), 1)
        compare(fake.count(updater, "checkForUpdates"), 0)
        mouseClick(el("dismissBtn"))
        compare(fake.count(updater, "dismiss"), 1)
        fake.update(updater, { state: "error", updateAvailable: false, errorMessage: "Download failed — please try again" })
        mouseClick(el("updateBtn"))
        compare(fake.count(updater, "checkForUpdates"), 1)
        compare(fake.count(updater, "downloadAndInstall"), 1)
    }

    function test_releaseNotesArePlainText() {
        fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                               releaseNotes: "<img src='http://x/y.png'><b>bold</b>" })
        make()
        compare(el("bannerSubtitle").text, "<img src='http://x/y.png'><b>bold</b>")
        compare(el("bannerSubtitle").textFormat, Text.PlainText)
    }

    function test_signedOutHidesIt() {
        fake.update(updater, { state: "error", updateAvailable: false, errorMessage: "x" })
        make()
        verify(banner.visible)
        fake.set(app, "loggedIn", false)
        verify(!banner.visible)
        compare(banner.implicitHeight, 0)
    }

    function test_noUpdater() {
        fake.remove("updater")
        make()
        verify(!banner.visible)
        compare(el("bannerTitle").text, "")
        compare(el("progressFill").width, 0)
    }

    // With room beside them, title and subtitle show whole whatever their
    // (fractional) text width; notes wider than 520 px still elide.
    function test_textsWholeWithRoom_data() {
        const out = []
        const versions = ["1.4.3", "1.10.0", "2.0.0-beta.1", "1.4.17", "3.1.4"]
        for (let i = 0; i < versions.length; ++i)
            out.push({ tag: "offer " + versions[i], u: { state: "available", updateAvailable: true,
                                                         latestVersion: versions[i], releaseNotes: "" } })
        const notes = ["Faster call set-up", "Fixes for the transcript view and the history page",
                       "Quieter ringtone, clearer keypad tones"]
        for (let j = 0; j < notes.length; ++j)
            out.push({ tag: "notes " + j, u: { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                                releaseNotes: notes[j] } })
        for (let p = 0; p <= 100; p += 25)
            out.push({ tag: "download " + p, u: { state: "downloading", updateAvailable: true, downloadPercent: p } })
        out.push({ tag: "failure", u: { state: "error", updateAvailable: false,
                                        errorMessage: "Update failed verification and was discarded" } })
        out.push({ tag: "long notes", u: { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                            releaseNotes: "A very long set of release notes ".repeat(6) }, cut: true })
        return out
    }
    function test_textsWholeWithRoom(data) {
        fake.update(updater, data.u)
        make()
        waitForRendering(banner)
        const title = el("bannerTitle"), subtitle = el("bannerSubtitle")
        compare(title.truncated, false, title.text + " in " + title.width)
        compare(subtitle.truncated, !!data.cut, subtitle.text + " in " + subtitle.width)
        verify(subtitle.width <= 520)
    }
}
