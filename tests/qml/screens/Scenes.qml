import QtQuick
import QtQuick.Controls.Basic
import QuorbaDialer

// The scenes of scripts/screenshots, one Scene each (see Scene.qml). Add a
// page's scenes here: a name, the view, and the fake values it shows; they are
// taken in the order they stand.
Item {
    // The mode of a picture, set before its scene is made.
    function setDark(dark) {
        Theme.dark = dark
    }

    // --- navigation rail and status strip ---

    Scene {
        name: "rail-dialer"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.set(incoming, "connected", true)
            fake.set(availability, "isAvailable", true)
            fake.update(micCheck, { state: "ok", metering: true, level: 0.3 })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Sidebar { height: parent.height; currentView: "dialer" }
            }
        }
    }

    Scene {
        name: "rail-contacts-hover"
        prepare: function () {
            fake.set(micCheck, "state", "denied")
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Sidebar { objectName: "rail"; height: parent.height; currentView: "contacts" }
            }
        }
        ready: function (item) {
            const rail = item.children[0]
            screen.hover(rail, 80, 60 + 6 + 2 * 48 + 22)   // the "Calls" row
        }
    }

    Scene {
        name: "rail-history-checking"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(micCheck, { state: "checking", metering: true, level: 0.7 })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Sidebar { height: parent.height; currentView: "history" }
            }
        }
    }

    // --- header read-outs ---

    property Component headerBits: Component {
        Stage {
            Caption { text: "HEADER READ-OUTS" }
            Rectangle {
                width: row.implicitWidth + 32
                height: 56
                radius: Theme.radiusLg
                color: Theme.surface
                border.color: Theme.border
                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: 18
                    BandwidthMeter { anchors.verticalCenter: parent.verticalCenter }
                    NetworkIndicator { anchors.verticalCenter: parent.verticalCenter }
                    StatusToggle { anchors.verticalCenter: parent.verticalCenter; mode: availability.mode }
                }
            }
            Caption { text: "PRESENCE" }
            Row {
                spacing: 12
                StatusToggle { mode: "available" }
                StatusToggle { mode: "away" }
                StatusToggle { mode: "dnd" }
                StatusToggle { mode: "dnd"; updating: true }
            }
        }
    }

    Scene {
        name: "readouts-idle"
        prepare: function () {
            fake.update(netMeter, { totalKbps: 0.42, upKbps: 0.1, downKbps: 0.32, sessionMB: 0.8 })
        }
        view: headerBits
    }

    Scene {
        name: "readouts-call-good"
        prepare: function () {
            fake.update(network, { level: "good", bars: 4, label: "Good connection",
                                   detail: "Latency 38 ms · jitter 4 ms\nYour connection is good for calls." })
            fake.update(netMeter, { totalKbps: 141.6, upKbps: 70.2, downKbps: 71.4, sessionMB: 12.4 })
            fake.update(call, { totalKbps: 134, upKbps: 67, downKbps: 67, legacyKbps: 107.2, savedPercent: 37,
                                wireFormat: "μ-law binary" })
            fake.set(availability, "mode", "available")
        }
        view: headerBits
    }

    Scene {
        name: "readouts-poor"
        prepare: function () {
            fake.update(network, { level: "poor", bars: 1, label: "Poor connection",
                                   detail: "Latency 720 ms · jitter 140 ms" })
            fake.update(netMeter, { totalKbps: 9.96, upKbps: 4.2, downKbps: 5.76 })
            fake.set(call, "totalKbps", 9.96)
            fake.set(availability, "mode", "dnd")
        }
        view: headerBits
    }

    Scene {
        name: "readouts-offline"
        prepare: function () {
            fake.update(network, { level: "offline", bars: 0, label: "No connection",
                                   detail: "Can't reach the call server. Check your internet." })
        }
        view: headerBits
    }

    Scene {
        name: "network-tooltip"
        prepare: function () {
            fake.update(network, { level: "fair", bars: 3, label: "Fair connection",
                                   detail: "Latency 240 ms · jitter 35 ms\nUsable, but audio may occasionally break up." })
        }
        view: Component {
            Stage {
                Item { width: 1; height: 40 }
                Row {
                    x: 200
                    spacing: 18
                    NetworkIndicator { objectName: "indicator" }
                }
            }
        }
        ready: function (item) {
            screen.hover(item, 24 + 200 + 15, 24 + 58 + 14)
        }
    }

    Scene {
        name: "bandwidth-tooltip"
        prepare: function () {
            fake.update(netMeter, { totalKbps: 141.6, upKbps: 70.2, downKbps: 71.4, sessionMB: 12.4 })
            fake.update(call, { totalKbps: 134, upKbps: 67.04, downKbps: 67, legacyKbps: 107.2, savedPercent: 37,
                                wireFormat: "μ-law binary" })
        }
        view: Component {
            Stage {
                Item { width: 1; height: 60 }
                BandwidthMeter { x: 200 }
            }
        }
        ready: function (item) {
            screen.hover(item, 24 + 200 + 30, 24 + 78 + 8)
        }
    }

    Scene {
        name: "presence-popup"
        view: Component {
            Stage {
                Item {
                    width: parent.width
                    height: 28
                    StatusToggle { anchors.right: parent.right; mode: "available" }
                }
            }
        }
        ready: function (item) {
            screen.click(item, item.width - 24 - 30, 24 + 14)
        }
    }

    // --- header ---

    // The header over a call the page does not show (the profile page over
    // it): the way back to the call beside the title; in a compact window
    // (680 px: the header 512 px beside the rail) under it, and on the
    // dialer page the agent's own number whole under the title with the
    // presence selector's dot.
    Scene {
        name: "header-back-to-call"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(availability, { loading: false, canDial: true, mode: "dnd", showToggle: true })
            fake.set(call, "state", "in-progress")
            fake.update(win, { currentView: "profile", awayFromCall: true })
        }
        view: Component { Stage { HeaderBar { width: 932 } } }
    }
    Scene {
        name: "header-back-to-call-compact"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(availability, { loading: false, canDial: true, mode: "dnd", showToggle: true })
            fake.set(call, "state", "completed")
            fake.update(win, { currentView: "contacts", awayFromCall: true, compact: true })
        }
        view: Component { Stage { HeaderBar { width: 512 } } }
    }
    Scene {
        name: "header-own-number-compact"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(availability, { loading: false, canDial: true, mode: "dnd", showToggle: true })
            fake.update(win, { currentView: "dialer", fromNumberLabel: "+91 80 3290 9386", compact: true })
        }
        view: Component { Stage { HeaderBar { width: 512 } } }
    }

    // --- icons and effects ---

    Scene {
        name: "icons"
        view: Component {
            Stage {
                Caption { text: "ICONS (22 PX, THEME TEXT; SOLID ONES FILLED)" }
                Flow {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: Object.keys(probe._d)
                        delegate: Rectangle {
                            required property string modelData
                            width: 112
                            height: 64
                            radius: Theme.radius
                            color: Theme.surface
                            border.color: Theme.border
                            Icon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 10
                                name: parent.modelData
                                filled: ["mic-fill", "mic-off-fill", "call-end", "phone-fill"].indexOf(parent.modelData) >= 0
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                y: 40
                                text: parent.modelData
                                color: Theme.textDim
                                font.pixelSize: 10
                            }
                        }
                    }
                }
                Caption { text: "SIZES 12 / 16 / 22 / 32 / 44, TINTS" }
                Row {
                    spacing: 16
                    Icon { name: "phone"; size: 12 }
                    Icon { name: "phone"; size: 16 }
                    Icon { name: "phone"; size: 22 }
                    Icon { name: "phone"; size: 32 }
                    Icon { name: "phone"; size: 44 }
                    Icon { name: "check"; size: 32; color: Theme.green }
                    Icon { name: "x"; size: 32; color: Theme.red }
                    Icon { name: "clock"; size: 32; color: Theme.amber }
                    Icon { name: "settings"; size: 32; color: Theme.brandLight }
                    Icon { name: "call-end"; size: 32; filled: true; color: Theme.red }
                }
                Icon { id: probe; visible: false }
            }
        }
    }

    Scene {
        name: "effects"
        view: Component {
            Stage {
                Caption { text: "SPOTLIGHT (HOVERED), LOADING BAR, SCROLL BAR" }
                Row {
                    spacing: 16
                    Button {
                        objectName: "spotButton"
                        width: 220
                        height: 44
                        text: "Send code"
                        contentItem: Text {
                            text: "Send code"
                            color: "white"
                            font.bold: true
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: Theme.radius
                            color: Theme.brand
                            SpotlightOverlay {
                                anchors.fill: parent
                                cornerRadius: Theme.radius
                                tint: "white"
                                strength: 0.3
                            }
                        }
                    }
                    Rectangle {
                        width: 220
                        height: 44
                        radius: Theme.radius
                        color: Theme.cardInput
                        border.color: Theme.buttonBorder
                        Text { anchors.centerIn: parent; text: "Caller line"; color: Theme.text }
                        SpotlightOverlay {
                            anchors.fill: parent
                            cornerRadius: Theme.radius
                            tint: Theme.brandLight
                            strength: 0.25
                            cx: 60
                            cy: 22
                            hovered: true
                        }
                    }
                }
                LoadingBar { width: 400; running: true }
                Rectangle {
                    width: 300
                    height: 200
                    radius: Theme.radiusLg
                    color: Theme.surface
                    border.color: Theme.border
                    clip: true
                    ListView {
                        anchors.fill: parent
                        anchors.margins: 8
                        model: 20
                        delegate: Text {
                            required property int index
                            height: 24
                            text: "Row " + (index + 1)
                            color: Theme.text
                        }
                        ScrollBar.vertical: VScrollBar {}
                    }
                }
            }
        }
        ready: function (item) {
            screen.hover(item, 24 + 170, 24 + 30 + 22)
        }
    }

    // --- sign-in screen ---

    Scene {
        name: "signin-phone"
        view: Component { LoginScreen {} }
    }

    Scene {
        name: "signin-code-error"
        prepare: function () {
            fake.set(auth, "busy", false)
        }
        view: Component { LoginScreen {} }
        ready: function (item) {
            auth.otpSent()
            auth.loginError("Invalid OTP. The code you entered does not match the one we sent; request a new code if it has expired.")
        }
    }

    Scene {
        name: "signin-sending"
        prepare: function () {
            fake.set(auth, "busy", true)
        }
        view: Component { LoginScreen {} }
    }

    // --- update banner, offline card, taken-call toast ---

    Scene {
        name: "shell-banners"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(updater, { state: "downloading", updateAvailable: true, latestVersion: "1.4.3",
                                   downloadPercent: 40 })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Column {
                    width: parent.width
                    spacing: 24
                    UpdateBanner { width: parent.width }
                    OfflineCard { anchors.horizontalCenter: parent.horizontalCenter }
                    TakenCallToast {
                        anchors.horizontalCenter: parent.horizontalCenter
                        Component.onCompleted: show()
                    }
                }
            }
        }
    }

    Scene {
        name: "shell-update-offer"
        prepare: function () {
            // (also shown at the shell's narrowest content width, 512 px)
            fake.set(app, "loggedIn", true)
            fake.update(updater, { state: "available", updateAvailable: true, latestVersion: "1.4.3",
                                   releaseNotes: "Faster call set-up and clearer audio on weak networks. " +
                                                 "Transcripts now follow the caller's language, and the history page loads in half the time." })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Column {
                    width: parent.width
                    spacing: 24
                    UpdateBanner { width: parent.width }
                    UpdateBanner { width: 512 }
                }
            }
        }
    }

    Scene {
        name: "shell-update-waiting"
        prepare: function () {
            // An install asked for during a call: the verified installer
            // waits for the end of the wrap-up.
            fake.set(app, "loggedIn", true)
            fake.update(updater, { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                   downloadPercent: 100, installWaiting: true })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Column {
                    width: parent.width
                    spacing: 24
                    UpdateBanner { width: parent.width }
                    UpdateBanner { width: 512 }
                }
            }
        }
    }

    Scene {
        name: "shell-update-waiting-pause"
        prepare: function () {
            // The call's work is over (or there was none): the installer
            // waits for a pause in the agent's work; the banner at two
            // widths and the profile page's card.
            fake.set(app, "loggedIn", true)
            fake.update(updater, { state: "ready", updateAvailable: true, latestVersion: "1.4.3",
                                   downloadPercent: 100, installWaiting: true, installWaitsFor: "pause" })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Column {
                    width: parent.width
                    spacing: 24
                    UpdateBanner { width: parent.width }
                    UpdateBanner { width: 512 }
                    ProfileScreen.UpdateCard { width: 420 }
                }
            }
        }
    }

    Scene {
        name: "shell-update-failed"
        prepare: function () {
            fake.set(app, "loggedIn", true)
            fake.update(updater, { state: "error", updateAvailable: false,
                                   errorMessage: "Couldn't reach the update server" })
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                Column {
                    width: parent.width
                    UpdateBanner { width: parent.width }
                }
            }
        }
    }

    // The notice of a call that could not be placed: which call and why;
    // it stays until the agent acts, and says how to take it away. In the
    // rail's empty stretch, above the status strip; a long reason is cut
    // at three lines (whole as its tip and to a screen reader).
    component NoticeInRail: Item {
        property alias reason: railNotice.reason
        property alias number: railNotice.number
        width: 168
        Sidebar {
            id: noticeRail
            height: parent.height
        }
        NotPlacedNotice {
            id: railNotice
            x: 10
            width: noticeRail.fullWidth - 20
            maxHeight: noticeRail.spareBottom - noticeRail.spareTop - 16
            y: Math.max(noticeRail.spareTop + 8, noticeRail.spareBottom - 8 - height)
            shown: 1
            up: true
            number: "+919876543210"
        }
    }
    Scene {
        name: "shell-call-not-placed"
        view: Component {
            Rectangle {
                color: Theme.bg
                Row {
                    height: Math.min(parent.height, 640)
                    spacing: 24
                    NoticeInRail { height: parent.height; reason: "The service did not answer" }
                    NoticeInRail {
                        height: parent.height
                        reason: "Calling number not found for this account; the caller line was removed by an "
                                + "administrator while this call was being set up"
                    }
                }
            }
        }
    }

    // --- dialer page ---

    function byName(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = byName(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function dialerFakes(loading) {
        const now = Date.now()
        const ago = function (h) { return new Date(now - h * 3600000).toISOString() }
        fake.set(app, "loggedIn", true)
        fake.setReturn(store, "lastCalledNumber", "+919876543210")
        fake.setReturn(store, "lastTokenId", "t2")
        fake.setReturn(store, "lastAgentMode", "agent")
        fake.setReturn(store, "lastAgentId", "a1")
        fake.update(dialer, {
            loadingTokens: loading,
            loadingAgents: loading,
            tokens: loading ? [] : [
                { id: "t1", name: "+91 80 4455 1201", service: "exotel", is_spam: false },
                { id: "t2", name: "+91 80 4455 1202", service: "plivo", is_spam: false },
                { id: "t3", name: "+91 80 4455 1203", service: "twilio", is_spam: true }],
            agents: loading ? [] : [
                { id: "a1", name: "Priya – Sales qualifier", purpose: "Qualifies inbound leads" },
                { id: "a2", name: "Renewals desk", purpose: "" },
                { id: "a3", name: "Collections reminder with a rather long name", purpose: "Payment reminders" }]
        })
        fake.update(systemInfo, {
            overall: "warn",
            checks: [
                { label: "Operating system", value: "Debian GNU/Linux 12 (bookworm) (64-bit)", status: "fail", detail: "" },
                { label: "Memory (RAM)", value: "15.5 GB", status: "pass", detail: "" },
                { label: "Processor", value: "8 logical cores", status: "pass", detail: "" },
                { label: "Microphone", value: "Detected", status: "pass", detail: "" },
                { label: "Speakers / headset", value: "Null Output", status: "pass", detail: "" },
                { label: "Internet connection", value: "Checking…", status: "warn", detail: "" }]
        })
        fake.set(history, "calls", loading ? [] : [
            { number: "+919812345678", prospectName: "Asha Rao", outbound: true, status: "completed", createdAt: ago(1) },
            { number: "+919800000001", prospectName: "", outbound: false, status: "missed", createdAt: ago(26) },
            { number: "+14155550100", prospectName: "Bartholomew Featherstonehaugh-Smythe", outbound: false, status: "completed", createdAt: ago(72) },
            { number: "+919822223333", prospectName: "", outbound: false, status: "no-answer", createdAt: ago(100) },
            { number: "+919811100000", prospectName: "Kiran", outbound: true, status: "busy", createdAt: ago(300) },
            { number: "+919811100011", prospectName: "", outbound: false, status: "completed", createdAt: ago(400) },
            { number: "+919811100022", prospectName: "Meera Iyer", outbound: true, status: "completed", createdAt: ago(500) },
            { number: "+919811100033", prospectName: "", outbound: false, status: "busy", createdAt: ago(600) },
            { number: "+919811100044", prospectName: "", outbound: true, status: "completed", createdAt: ago(900) }])
    }

    property Component dialerPage: Component {
        Rectangle {
            color: Theme.bg
            DialerScreen { anchors.fill: parent }
        }
    }

    Scene {
        name: "dialer-page"
        prepare: function () { dialerFakes(false) }
        view: dialerPage
    }

    // A call whose wrap-up has not reached the backend yet.
    Scene {
        name: "dialer-call-not-saved"
        prepare: function () {
            dialerFakes(false)
            const rows = history.calls.slice()
            rows[0] = Object.assign({}, rows[0], { unsent: true })
            fake.set(history, "calls", rows)
        }
        view: dialerPage
    }

    // Back on the dialer after a call the service refused to place: the
    // notice in the rail beside the page, over nothing the agent needs, the
    // number still in its field, and nothing of the page moved for it.
    Scene {
        name: "dialer-call-not-placed"
        prepare: function () {
            dialerFakes(false)
            fake.setReturn(store, "lastCalledNumber", "+919800011122")
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                NoticeInRail {
                    id: noticeRail
                    height: parent.height
                    number: "+919800011122"
                    reason: "Calling number not found for this account"
                }
                // Where the window's header stands (52 px and its hairline).
                Rectangle {
                    id: headerRoom
                    anchors.left: noticeRail.right
                    anchors.right: parent.right
                    height: 53
                    color: Qt.rgba(1, 1, 1, 0.022)
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.borderHard }
                }
                DialerScreen {
                    anchors.top: headerRoom.bottom
                    anchors.left: noticeRail.right
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                }
            }
        }
    }

    Scene {
        name: "dialer-loading"
        prepare: function () {
            dialerFakes(true)
            fake.setReturn(store, "lastCalledNumber", "")
            fake.setReturn(store, "lastAgentMode", "manual")
        }
        view: dialerPage
    }

    Scene {
        name: "dialer-missed-keypad-hover"
        prepare: function () {
            dialerFakes(false)
            fake.setReturn(store, "lastAgentMode", "manual")
        }
        view: dialerPage
        ready: function (item) {
            const page = item.children[0]
            page.tab = "missed"
            const key = byName(page, "key_5")
            const p = key.mapToItem(item, key.width / 2, key.height / 2)
            screen.hover(item, p.x, p.y)
        }
    }

    Scene {
        name: "dialer-caller-lines-open"
        prepare: function () { dialerFakes(false) }
        view: dialerPage
        ready: function (item) {
            const picker = byName(item, "tokenCombo")
            const p = picker.mapToItem(item, picker.width / 2, picker.height / 2)
            screen.click(item, p.x, p.y)
        }
    }

    Scene {
        name: "dialer-agents-open"
        prepare: function () { dialerFakes(false) }
        view: dialerPage
        ready: function (item) {
            const picker = byName(item, "agentTrigger")
            const p = picker.mapToItem(item, picker.width / 2, picker.height / 2)
            screen.click(item, p.x, p.y)
        }
    }

    // --- analytics, call summary and transfers pages ---

    function weekSeries() {
        const days = ["Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"]
        const out = [9, 4, 0, 12, 2, 0, 7], inb = [3, 5, 0, 6, 0, 0, 1]
        return days.map(function (d, i) {
            return { label: d, total: out[i] + inb[i], outbound: out[i], inbound: inb[i], connected: out[i] }
        })
    }
    function monthSeries() {
        const months = ["22 Sep", "29 Sep", "6 Oct", "13 Oct", "20 Oct", "27 Oct", "3 Nov", "10 Nov", "17 Nov",
                        "24 Nov", "1 Dec", "8 Dec"]
        const out = [31, 44, 12, 0, 58, 61, 40, 22, 35, 70, 66, 24], inb = [10, 4, 0, 0, 21, 30, 18, 9, 0, 12, 20, 5]
        return months.map(function (d, i) {
            return { label: d, total: out[i] + inb[i], outbound: out[i], inbound: inb[i], connected: out[i] }
        })
    }
    readonly property var someDispositions: [
        { key: "interested", label: "Interested", count: 14 },
        { key: "callback", label: "Callback", count: 9 },
        { key: "not_interested", label: "Not Interested", count: 6 },
        { key: "transferred", label: "Transferred", count: 5 },
        { key: "wrong_number_or_left_the_company", label: "Wrong Number Or Left The Company", count: 2 }
    ]

    Scene {
        name: "analytics-week"
        prepare: function () {
            const s = weekSeries()
            fake.update(analytics, { range: "week", totalCalls: 49, outboundCalls: 34, inboundCalls: 15,
                                     connectedCalls: 36, missedCalls: 13, transferredCalls: 5,
                                     totalDurationSec: 4 * 3600 + 17 * 60, avgDurationSec: 428,
                                     series: s, seriesPeak: 18, dispositions: someDispositions })
        }
        view: Component {
            Rectangle { color: Theme.bg; AnalyticsScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "analytics-month-loading-error"
        prepare: function () {
            fake.update(analytics, { range: "month", loading: true, totalCalls: 612, outboundCalls: 463,
                                     inboundCalls: 149, connectedCalls: 405, missedCalls: 207, transferredCalls: 41,
                                     totalDurationSec: 52 * 3600 + 4 * 60, avgDurationSec: 462,
                                     series: monthSeries(), seriesPeak: 96, dispositions: someDispositions,
                                     error: "Request failed. Please try again. The analytics service did not answer in time, so the figures below are from the last refresh." })
        }
        view: Component {
            Rectangle { color: Theme.bg; AnalyticsScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "analytics-empty"
        prepare: function () {
            const s = weekSeries().map(function (b) { return { label: b.label, total: 0, outbound: 0, inbound: 0, connected: 0 } })
            fake.update(analytics, { series: s, seriesPeak: 0 })
        }
        view: Component {
            Rectangle { color: Theme.bg; AnalyticsScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "summary"
        prepare: function () {
            fake.update(analytics, { range: "month", totalCalls: 8, outboundCalls: 1, inboundCalls: 7,
                                     connectedCalls: 6, missedCalls: 2, transferredCalls: 1,
                                     totalDurationSec: 3900, avgDurationSec: 650 })
        }
        view: Component {
            Rectangle { color: Theme.bg; SummaryScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "summary-empty"
        view: Component {
            Rectangle { color: Theme.bg; SummaryScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "transfers"
        prepare: function () {
            fake.update(analytics, { totalCalls: 40, transferredCalls: 5 })
        }
        view: Component {
            Rectangle { color: Theme.bg; TransfersScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "transfers-empty"
        view: Component {
            Rectangle { color: Theme.bg; TransfersScreen { anchors.fill: parent } }
        }
    }

    Scene {
        name: "stat-tiles"
        view: Component {
            Stage {
                Caption { text: "METRIC TILES (narrow, long texts, odd icon, translucent accent)" }
                Flow {
                    width: parent.width
                    spacing: 12
                    StatTile { width: 180; label: "TOTAL CALLS"; value: "1234" }
                    StatTile { width: 180; label: "A CAPTION FAR TOO LONG FOR THE TILE"; value: "12h 40m"
                               sub: "a sub-line far too long for the tile"; icon: "clock"; accent: Theme.amber }
                    StatTile { width: 180; label: "NO SUCH ICON"; icon: "no-such-icon"; sub: " " }
                    StatTile { width: 180; label: "TRANSLUCENT"; value: "7"; accent: Qt.rgba(0.376, 0.647, 0.980, 0.4)
                               icon: "shuffle"; sub: "accent at 40 %" }
                }
            }
        }
    }

    // --- call screens ---

    Scene {
        name: "call-incoming-single"
        prepare: function () {
            fake.update(incoming, { count: 1, callerNumber: "+919876543210", callerName: "Asha Verma",
                                    incomingCalls: [{ callId: "c1", number: "+919876543210", name: "Asha Verma" }] })
        }
        view: Component { Item { IncomingCallOverlay {} } }
    }
    Scene {
        name: "call-incoming-queue"
        prepare: function () {
            fake.update(incoming, { count: 3, callerNumber: "+919876543210", callerName: "Asha Verma",
                                    incomingCalls: [{ callId: "c1", number: "+919876543210", name: "Asha Verma" },
                                                    { callId: "c2", number: "+918000011111", name: "" },
                                                    { callId: "c3", number: "+442079460000", name: "A caller with a very long name from the lookup service" }] })
        }
        view: Component { Item { IncomingCallOverlay {} } }
    }
    Scene {
        name: "call-live"
        prepare: function () {
            fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "Sales Desk", durationSec: 83,
                                backendStatus: "in-progress", muted: true, totalKbps: 64, upKbps: 32, downKbps: 32 })
            fake.update(incoming, { count: 2, incomingCalls: [{ callId: "c1", number: "101", name: "A" },
                                                              { callId: "c2", number: "102", name: "" }] })
            fake.set(dialer, "dispositions", [
                { key: "int", label: "Interested", color: "#60a5fa", icon: "", isDefault: false,
                  children: [{ key: "hot", label: "Hot lead" }, { key: "warm", label: "Warm" }] },
                { key: "cb", label: "Call back later", color: "#22c55e", icon: "", isDefault: true },
                { key: "dnc", label: "Do not call", color: "#ef4444", icon: "", isDefault: false }])
            fake.update(call, { disposition: "int", dispositionSub: "hot",
                                dataFields: [{ key: "name", type: "string", description: "Customer's full name", value: "Asha", custom: false },
                                             { key: "interested", type: "boolean", description: "", value: "true", custom: false },
                                             { key: "budget", type: "number", description: "As noted on https://crm.example.com/leads/8f3a2c9e1b7d4f60a5c2e9d1b3f7a6c4d0e8/notes?field=budget", value: "", custom: false },
                                             { key: "notes", type: "string", description: "", value: "", custom: true }] })
        }
        view: Component { Item { InCallView {} } }
    }
    // A live call in a narrow window: at 700 px (the page beside the rail
    // is 532 px wide) a long number whole, the card's traffic read-out
    // giving it the room; at 680 px with a queue waiting, a 16-digit number
    // wraps rather than lose digits.
    component NarrowCall: Item {
        property int pageWidth: 532
        Item {
            width: Math.min(parent.width, parent.pageWidth)
            height: Math.min(parent.height, 640 - 54)
            InCallView {}
        }
    }
    Scene {
        name: "call-live-700"
        prepare: function () {
            fake.update(call, { state: "in-progress", number: "+919800011122", agentName: "All Agents", durationSec: 83,
                                backendStatus: "in-progress", totalKbps: 64, upKbps: 32, downKbps: 32 })
        }
        view: Component { NarrowCall {} }
    }
    Scene {
        name: "call-live-680-queue"
        prepare: function () {
            fake.update(call, { state: "in-progress", number: "+4420794600001234", agentName: "All Agents",
                                durationSec: 83, backendStatus: "in-progress", totalKbps: 64, upKbps: 32, downKbps: 32 })
            const waiting = []
            for (let i = 0; i < 12; ++i)
                waiting.push({ callId: "q" + i, number: "+9198000000" + (10 + i), name: "" })
            fake.update(incoming, { count: 12, incomingCalls: waiting })
        }
        view: Component { NarrowCall { pageWidth: 512 } }
    }
    Scene {
        name: "call-ringing"
        prepare: function () {
            fake.update(call, { state: "ringing", number: "+919876543210", agentName: "All Agents" })
        }
        view: Component { Item { InCallView {} } }
    }
    // A call whose creation failed, in the moment before the dialer page
    // comes back: nothing on the page looks live, End faded like the rest.
    Scene {
        name: "call-not-placed-error"
        prepare: function () {
            fake.update(call, { state: "error", number: "+919876543210", agentName: "All Agents",
                                errorMessage: "The service did not answer" })
        }
        view: Component { Item { InCallView {} } }
    }
    Scene {
        name: "call-wrapup"
        prepare: function () {
            fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 125,
                                backendStatus: "customer-disconnected", endReason: "Customer disconnected",
                                wrapupRemaining: 17, dataSaved: true,
                                dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
        }
        view: Component { Item { InCallView {} } }
    }
    // The backend did not answer the wrap-up's save: kept, and said so.
    Scene {
        name: "call-wrapup-not-saved"
        prepare: function () {
            fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 125,
                                backendStatus: "customer-disconnected", endReason: "Customer disconnected",
                                wrapupRemaining: 17, dataUnsent: true,
                                dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
        }
        view: Component { Item { InCallView {} } }
    }
    // A call ended before the backend named it, whose creation then failed.
    Scene {
        name: "call-wrapup-not-placed"
        prepare: function () {
            fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 0,
                                backendStatus: "not-placed", endReason: "Call could not be placed",
                                errorMessage: "line unavailable", wrapupRemaining: 12 })
        }
        view: Component { Item { InCallView {} } }
    }
    Scene {
        name: "call-toast-and-dialog"
        prepare: function () {
            fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "", durationSec: 5 })
        }
        view: Component { Item { InCallView {} } }
        ready: function () {
            call.mergeFailed("Could not add +91 80000 11111 to the call")
        }
    }

    // The wrap-up at the window's first size (1100 x 720, the page beside
    // the rail and under the header and the update banner is 932 x 622),
    // before and after a disposition with sub-dispositions is picked by a
    // click: they show in the room kept for them under the chips, and
    // nothing above them (nor the note below) moves.
    function wrapupAt1100() {
        // The stand-in backend's catalogue: eight dispositions, two with
        // sub-dispositions.
        fake.set(dialer, "dispositions", [
            { key: "interested", label: "Interested", color: "#22c55e", icon: "check", isDefault: false,
              children: [{ key: "hot", label: "Hot lead" }, { key: "warm", label: "Warm lead" }] },
            { key: "callback", label: "Callback later", color: "#f59e0b", icon: "clock", isDefault: false,
              children: [{ key: "tomorrow", label: "Tomorrow" }, { key: "next_week", label: "Next week" }] },
            { key: "not_interested", label: "Not interested", color: "#ef4444", icon: "x", isDefault: false },
            { key: "follow_up", label: "Needs follow-up", color: "#a78bfa", icon: "arrow-up-right", isDefault: true },
            { key: "no_answer", label: "No answer", color: "#94a3b8", icon: "phone-off", isDefault: false },
            { key: "wrong_number", label: "Wrong number", color: "#94a3b8", icon: "phone-off", isDefault: false },
            { key: "transferred", label: "Transferred", color: "#60a5fa", icon: "shuffle", isDefault: false },
            { key: "do_not_call", label: "Do not call", color: "#ef4444", icon: "phone-off", isDefault: false }])
        fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 125,
                            backendStatus: "completed", endReason: "Completed", wrapupRemaining: 17,
                            hasProspect: true, prospectId: "p-77", prospectName: "Asha Verma",
                            prospectPhone: "+919876543210", prospectData: [{ key: "city", value: "Pune" }],
                            dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
    }
    Component {
        id: inCallAt1100
        Item {
            Item {
                width: Math.min(parent.width, 932)
                height: Math.min(parent.height, 622)
                InCallView {}
            }
        }
    }
    Scene {
        name: "call-wrapup-before-pick-1100"
        prepare: function () { wrapupAt1100() }
        view: inCallAt1100
    }
    Scene {
        name: "call-wrapup-picked-1100"
        prepare: function () { wrapupAt1100() }
        view: inCallAt1100
        ready: function (item) {
            const chip = namedChild(item, "chip_callback")
            screen.click(chip, chip.width / 2, chip.height / 2)
            // The engine takes the pick (the fake only records it).
            fake.set(call, "disposition", "callback")
        }
    }

    // A long catalogue (ten dispositions of five sub-dispositions each) in
    // the wrap-up, the body scrolled down until its last chip shows whole
    // and that chip just clicked: at the window's first size (1100 x 720,
    // the page 932 x 622 under the update banner) the sub-dispositions and
    // the note stand beside the chips in sight; at its smallest (680 x 640,
    // the page 512 x 542) they stand under the chips, and the cue in the
    // data panel's header says so.
    function wrapupLong() {
        const labels = ["Interested", "Call back", "Not interested", "Needs follow-up", "No answer",
                        "Wrong number", "Voicemail", "Transferred", "Do not call", "Busy"]
        fake.set(dialer, "dispositions", labels.map(function (label, i) {
            const key = label.toLowerCase().replace(/[ -]/g, "_")
            return { key: key, label: label, color: ["#22c55e", "#f59e0b", "#ef4444", "#a78bfa", "#94a3b8"][i % 5],
                     icon: "", isDefault: key === "needs_follow_up",
                     children: [1, 2, 3, 4, 5].map(function (j) { return { key: key + "_" + j, label: label + " " + j } }) }
        }))
        fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 125,
                            backendStatus: "completed", endReason: "Completed", wrapupRemaining: 17,
                            hasProspect: true, prospectId: "p-77", prospectName: "Asha Verma",
                            prospectPhone: "+919876543210", prospectData: [{ key: "city", value: "Pune" }],
                            dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
    }
    function pickLastAfterScrolling(item) {
        const flick = namedChild(item, "bodyFlick")
        const chip = namedChild(item, "chip_busy")
        flick.contentY = chip.mapToItem(flick.contentItem, 0, 0).y + chip.height + 4 - flick.height
        screen.click(chip, chip.width / 2, chip.height / 2)
        fake.set(call, "disposition", "busy")
    }
    Component {
        id: inCallAtSmallest
        Item {
            Item {
                width: Math.min(parent.width, 512)
                height: Math.min(parent.height, 542)
                InCallView {}
            }
        }
    }
    Scene {
        name: "call-wrapup-long-picked-last-1100"
        prepare: function () { wrapupLong() }
        view: inCallAt1100
        ready: function (item) { pickLastAfterScrolling(item) }
    }
    Scene {
        name: "call-wrapup-long-picked-last-smallest"
        prepare: function () { wrapupLong() }
        view: inCallAtSmallest
        ready: function (item) { pickLastAfterScrolling(item) }
    }

    // --- contacts and profile pages ---

    // A wrap-up with a catalogue of dispositions, one of them chosen with
    // its sub-disposition.
    function wrapupWithDispositions() {
        fake.set(dialer, "dispositions", [
            { key: "int", label: "Interested", color: "#60a5fa", icon: "star", isDefault: false,
              children: [{ key: "hot", label: "Hot lead" }, { key: "warm", label: "Warm" }, { key: "later", label: "Later this year" }] },
            { key: "cb", label: "Call back later", color: "#22c55e", icon: "clock", isDefault: true },
            { key: "dnc", label: "Do not call", color: "#ef4444", icon: "", isDefault: false },
            { key: "wrong", label: "Wrong number", color: "#94a3b8", icon: "phone-off", isDefault: false }])
        fake.update(call, { state: "completed", number: "+919876543210", agentName: "Sales Desk", durationSec: 125,
                            backendStatus: "completed", endReason: "Completed", wrapupRemaining: 17,
                            disposition: "int", dispositionSub: "hot",
                            dataFields: [{ key: "name", type: "string", description: "", value: "Asha", custom: false }] })
    }

    // The first item below `item` (itself included) with that objectName.
    function namedChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = namedChild(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    Scene {
        name: "contacts-start"
        view: Component {
            Rectangle { color: Theme.bg; ContactsScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "contacts-results-hover"
        prepare: function () {
            fake.set(dialer, "contacts", [
                { name: "Asha Verma", phone: "+919876543210" },
                { name: "", phone: "+91 80000 11111" },
                { name: "Dr. Anantharamakrishnan Subramaniam Venkataraghavan of the Regional Sales Office", phone: "" }])
        }
        view: Component {
            Rectangle { color: Theme.bg; ContactsScreen { anchors.fill: parent } }
        }
        ready: function (item) {
            namedChild(item, "searchField").text = "as"
            const row = namedChild(namedChild(item, "list"), "row")
            screen.hover(row, 120, 30)
        }
    }
    // --- keyboard focus: the ring around the control Tab reached ---

    Scene {
        name: "focus-analytics-period"
        prepare: function () {
            fake.update(analytics, { range: "week", totalCalls: 49, outboundCalls: 34, inboundCalls: 15,
                                     connectedCalls: 36, missedCalls: 13, transferredCalls: 5,
                                     totalDurationSec: 4 * 3600 + 17 * 60, avgDurationSec: 428,
                                     series: weekSeries(), seriesPeak: 18, dispositions: someDispositions })
        }
        view: Component {
            Rectangle { color: Theme.bg; AnalyticsScreen { anchors.fill: parent } }
        }
        ready: function (item) {
            namedChild(item, "period_week").forceActiveFocus(Qt.TabFocusReason)
        }
    }
    Scene {
        name: "focus-summary-refresh"
        prepare: function () {
            fake.update(analytics, { range: "month", totalCalls: 8, outboundCalls: 1, inboundCalls: 7,
                                     connectedCalls: 6, missedCalls: 2, transferredCalls: 1,
                                     totalDurationSec: 3900, avgDurationSec: 650 })
        }
        view: Component {
            Rectangle { color: Theme.bg; SummaryScreen { anchors.fill: parent } }
        }
        ready: function (item) {
            namedChild(item, "sumRefresh").forceActiveFocus(Qt.TabFocusReason)
        }
    }
    Scene {
        name: "focus-queue-first-accept"
        prepare: function () {
            fake.update(incoming, { count: 2, callerNumber: "+919876543210", callerName: "Asha Verma",
                                    incomingCalls: [{ callId: "c1", number: "+919876543210", name: "Asha Verma" },
                                                    { callId: "c2", number: "+918000011111", name: "" }] })
        }
        // The layer gives its first Accept the focus by itself.
        view: Component { Item { IncomingCallOverlay {} } }
    }
    // A call that starts puts the keys on its heading (the call, read out
    // as such); the wrap-up on its own heading, why the call ended. Tab
    // moves on from there: the chosen disposition, then the sub-dispositions.
    Scene {
        name: "focus-call-heading"
        prepare: function () {
            fake.update(call, { state: "ringing", number: "+919876543210", agentName: "Sales Desk" })
        }
        view: Component { Item { InCallView { objectName: "inCall" } } }
        ready: function (item) {
            namedChild(item, "inCall").takeFocus()
        }
    }
    Scene {
        name: "focus-wrapup-heading"
        prepare: function () {
            wrapupWithDispositions()
        }
        view: Component { Item { InCallView {} } }
    }
    Scene {
        name: "focus-wrapup-disposition"
        prepare: function () {
            wrapupWithDispositions()
        }
        view: Component { Item { InCallView {} } }
        ready: function (item) {
            namedChild(item, "chip_int").forceActiveFocus(Qt.TabFocusReason)
        }
    }
    Scene {
        name: "focus-wrapup-sub-disposition"
        prepare: function () {
            wrapupWithDispositions()
        }
        view: Component { Item { InCallView {} } }
        ready: function (item) {
            namedChild(item, "sub_warm").forceActiveFocus(Qt.TabFocusReason)
        }
    }
    Scene {
        name: "focus-offline-card"
        view: Component {
            Rectangle { color: Theme.bg; OfflineCard { anchors.centerIn: parent } }
        }
        ready: function (item) {
            namedChild(item, "goOnlineBtn").forceActiveFocus(Qt.TabFocusReason)
        }
    }

    Scene {
        name: "contacts-no-match-focused"
        view: Component {
            Rectangle { color: Theme.bg; ContactsScreen { anchors.fill: parent } }
        }
        ready: function (item) {
            const field = namedChild(item, "searchField")
            field.text = "zz"
            field.forceActiveFocus()
        }
    }

    Scene {
        name: "profile-full-update-available"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "Asha Verma", userHandle: "asha.verma", userRole: "team lead",
                               userEmail: "asha.verma@example.com", phone: "+919876543210",
                               userId: "7f3c2a10-58d4-4b8e-9c61-2f0e4d9a7b15" })
            fake.update(updater, { state: "available", latestVersion: "1.5.0",
                                   releaseNotes: "Faster start-up and calmer reconnects.\nHeadset buttons now answer and hang up calls." })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-fallbacks-error"
        prepare: function () {
            fake.update(app, { loggedIn: true, phone: "+919876543210", userId: "u-42",
                               userAvatarUrl: "http://127.0.0.1:9/not-over-https.png" })
            fake.update(updater, { state: "error", errorMessage: "Update failed verification and was discarded" })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-long-downloading"
        prepare: function () {
            const longName = "Anantharamakrishnan Subramaniam Venkataraghavan"
            fake.update(app, { loggedIn: true, userName: longName + " Iyer", userHandle: "anantharamakrishnan.subramaniam.venkataraghavan",
                               userRole: "ADMIN", userEmail: "anantharamakrishnan.subramaniam@regional-sales.example.com",
                               phone: "+919876543210", userId: "7f3c2a10-58d4-4b8e-9c61-2f0e4d9a7b15-0001-ffff" })
            fake.update(updater, { state: "downloading", downloadPercent: 42, latestVersion: "1.5.0" })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-install-waiting"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "Asha Verma", userHandle: "asha.verma", userRole: "agent",
                               phone: "+919876543210", userId: "u-42" })
            fake.update(updater, { state: "ready", downloadPercent: 100, latestVersion: "1.5.0", installWaiting: true })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-downloading-in-call"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "Asha Verma", userRole: "agent", phone: "+919876543210" })
            fake.update(updater, { state: "downloading", downloadPercent: 64, latestVersion: "1.5.0", installWaiting: true })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-checking"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "ravi", userRole: "agent", phone: "+919812345678" })
            fake.set(updater, "state", "checking")
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-picture-idle"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "Meera Nair", userRole: "agent", phone: "+919812345678",
                               userAvatarUrl: "https://avatar.test/meera.png" })
        }
        view: Component {
            Rectangle { color: Theme.bg; ProfileScreen { anchors.fill: parent } }
        }
    }
    Scene {
        name: "profile-checked-short-window"
        prepare: function () {
            fake.update(app, { loggedIn: true, userName: "Ravi Kumar", userHandle: "ravi", userEmail: "ravi@example.com",
                               phone: "+919812345678", userId: "u-7" })
            fake.set(updater, "state", "checked")
        }
        view: Component {
            Rectangle {
                color: Theme.bg
                ProfileScreen { anchors.left: parent.left; anchors.right: parent.right; height: 460 }
            }
        }
    }


    // --- history page ---

    // The first item below `item` with this object name.
    function historyFind(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = historyFind(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function historyRows() {
        const names = ["Asha Verma", "", "Ravi Narayanan Subramaniam Iyer", "Meera Pillai", "", "Kabir Shah", "",
                       "Farhan Qureshi", "Divya Menon", "", "Ishaan Kapoor", "Lakshmi Rao"]
        const st = ["completed", "no-answer", "customer-disconnected", "busy", "missed", "completed", "failed", "in-progress",
                    "completed", "cancelled", "queued", "completed"]
        const out = []
        for (let i = 0; i < 18; ++i) {
            const day = 13 - Math.floor(i / 3)
            out.push({ id: "h" + i, number: i === 4 ? "" : "+9198" + (41230000 + i * 7919), outbound: i % 3 !== 1,
                       prospectName: names[i % names.length], status: st[i % st.length],
                       agentName: i % 4 === 0 ? "Loan Qualifier" : (i % 5 === 0 ? "Renewal Reminder desk with a long name" : ""),
                       createdAt: "2026-12-" + (day < 10 ? "0" : "") + day + "T" + (10 + i % 9) + ":0" + (i % 6) + ":30.123456+05:30",
                       duration: st[i % st.length] === "completed" ? 40 + i * 61 : 0,
                       billDuration: st[i % st.length] === "completed" && i % 2 === 0 ? 60 + i * 60 : 0 })
        }
        return out
    }
    function historyOpen(n, pairs, expanded) {
        const rows = historyRows()
        const data = []
        const keys = ["city", "source", "interests", "budget", "loan_amount", "salaried", "preferred_language",
                      "callback_window", "employer", "notes_from_the_previous_conversation", "policy", "members"]
        const vals = ["Bengaluru", "website", "loan, insurance", "500000", "2500000", "true", "Kannada",
                      "After 6 PM on weekdays", "Infosys", "Wants a lower rate than the one offered by the other bank last month",
                      "PN-88231", "4"]
        for (let i = 0; i < pairs; ++i)
            data.push({ key: keys[i], value: vals[i] })
        fake.update(history, { calls: rows, openCallId: rows[n].id, loadingDetail: false,
                               currentCall: { id: rows[n].id, status: rows[n].status, phoneFrom: "918047110001",
                                              phoneTo: rows[n].number, createdAt: rows[n].createdAt,
                                              duration: 312, billDuration: 360, billing: 2.34, hasBilling: true,
                                              hangUpSource: "customer", agentName: "Loan Qualifier" },
                               messages: [
                                   { content: "Hello, this is Priya calling from Quorbavinth Finance. Am I speaking with Asha?", agent: true },
                                   { content: "Yes, speaking.", agent: false },
                                   { content: "I am calling about the home-loan enquiry you left on our website last week. Is now a good time?", agent: true },
                                   { content: "Could you tell me a little more about the interest rate and what the monthly payment would come to over twenty years?", agent: false },
                                   { content: "Of course. For the amount you asked about, the rate starts at 8.4 percent.", agent: true },
                                   { content: "Alright, please call me back tomorrow afternoon. Thank you.", agent: false }],
                               prospect: { name: "Asha Verma", phone: "+919841230000", group: "Expo leads — Bengaluru home-loan fair", data: data } })
    }

    Scene {
        name: "history-list"
        prepare: function () { fake.set(history, "calls", historyRows()) }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
    }
    Scene {
        name: "history-details"
        prepare: function () { historyOpen(0, 5) }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
    }
    Scene {
        name: "history-details-not-saved"
        prepare: function () {
            historyOpen(0, 3)
            const rows = history.calls.slice()
            rows[0] = Object.assign({}, rows[0], { unsent: true })
            fake.update(history, { calls: rows, currentCall: Object.assign({}, history.currentCall, { unsent: true }) })
        }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
    }
    Scene {
        name: "history-details-expanded"
        prepare: function () { historyOpen(2, 12) }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
        ready: function (item) { historyFind(item, "contactToggle").clicked() }
    }
    Scene {
        name: "history-loading"
        prepare: function () {
            fake.update(history, { calls: historyRows().slice(0, 4), loadingCalls: true, openCallId: "h1",
                                   currentCall: { id: "h1", status: "no-answer", phoneFrom: "918047110001",
                                                  phoneTo: "+919841237919", createdAt: "2026-12-13T11:01:30Z" },
                                   loadingDetail: true })
        }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
    }
    Scene {
        name: "history-error"
        prepare: function () {
            fake.update(history, { callsError: "Could not load your calls: the server did not answer in time. Local calls are shown when there are any." })
        }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
    }
    Scene {
        name: "history-incomplete-empty"
        prepare: function () {
            fake.set(history, "calls", historyRows().filter(function (r) { return r.status === "completed" }))
        }
        view: Component { Rectangle { color: Theme.bg; HistoryScreen { anchors.fill: parent } } }
        ready: function (item) { item.children[0].filter = "incomplete" }
    }


    // --- settings popup ---

    // The first item named `name` under `item` (items only).
    function findItem(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = findItem(item.children[i], name)
            if (f)
                return f
        }
        return null
    }

    property var settingsMics: [
        { id: "6d31", name: "Built-in Audio Analog Stereo", isDefault: true, selected: false },
        { id: "6d32", name: "Jabra Evolve2 65 headset microphone", isDefault: false, selected: true },
        { id: "6d33", name: "HD Pro Webcam C920 Analog Stereo with a rather long device description", isDefault: false, selected: false }]
    property var settingsSpeakers: [
        { id: "7331", name: "Built-in Audio Analog Stereo", isDefault: true, selected: true },
        { id: "7332", name: "Jabra Evolve2 65 headset", isDefault: false, selected: false }]
    property Component settingsView: Component {
        Item {
            property alias settings: popup
            DeviceSettings { id: popup }
        }
    }

    Scene {
        name: "settings-popup"
        prepare: function () {
            fake.update(availability, { mode: "available", isAvailable: true })
            fake.update(audioDevices, { inputs: settingsMics, outputs: settingsSpeakers, inputId: "6d32" })
        }
        view: settingsView
        ready: function (item) { item.settings.open() }
    }

    Scene {
        name: "settings-inbound-in-call"
        prepare: function () {
            fake.update(availability, { mode: "dnd", isAvailable: false })
            fake.update(audioDevices, { inputs: settingsMics, outputs: settingsSpeakers })
            fake.set(call, "wrapupSeconds", 0)
            fake.set(call, "state", "in-progress")
            fake.set(dtmf, "enabled", false)
            fake.set(dialer, "inboundNumbers", [
                { id: "n1", number: "+918045551201", enabled: true, hasAgent: false, mine: true },
                { id: "n2", number: "Support line — Bengaluru office, second floor reception", enabled: false, hasAgent: false, mine: true },
                { id: "n3", number: "+918045551203", enabled: false, hasAgent: true, mine: true },
                { id: "n4", number: "+442079460000", enabled: true, hasAgent: true, mine: true }])
        }
        view: settingsView
        ready: function (item) {
            item.settings.open()
            item.settings.toggleInbound()
        }
    }

    Scene {
        name: "settings-empty-loading"
        prepare: function () {
            fake.set(dialer, "loadingInbound", true)
        }
        view: settingsView
        ready: function (item) {
            item.settings.open()
            item.settings.toggleInbound()
        }
    }

    Scene {
        name: "settings-empty-no-numbers"
        view: settingsView
        ready: function (item) {
            item.settings.open()
            item.settings.toggleInbound()
        }
    }

    Scene {
        name: "settings-microphones-open"
        prepare: function () {
            fake.set(availability, "isAvailable", true)
            fake.update(audioDevices, { inputs: settingsMics, outputs: settingsSpeakers, inputId: "6d32" })
        }
        view: settingsView
        ready: function (item) {
            item.settings.open()
            const combo = findItem(item.settings.contentItem, "deviceCombo")
            combo.popup.open()
            screen.hover(combo.popup.contentItem, 60, 62)   // the second row
        }
    }


    // --- transcript view and prospect card ---

    function transcriptLines() {
        return [
            { speaker: "Caller", text: "Hello? Who is this?", agent: false, interim: false },
            { speaker: "Sales Desk", text: "Hi, this is Sales Desk from Quorbavinth. Am I speaking with Asha?", agent: true, interim: false },
            { speaker: "Caller", text: "Yes.", agent: false, interim: false },
            { speaker: "Sales Desk", text: "Great. I'm calling about the renewal of your plan, which ends on the fifteenth of next month. Do you have two minutes?", agent: true, interim: false },
            { speaker: "Caller", text: "Sure, but please be quick, I'm about to board a train. My reference is QRB-2024-000981234567890123456789.", agent: false, interim: false },
            { speaker: "Sales Desk", text: "Of course. You can keep your current", agent: true, interim: true }
        ]
    }
    property Component transcriptCard: Component {
        Stage {
            Caption { text: "TRANSCRIPT (placed by a host, live)" }
            Rectangle {
                width: Math.min(parent.width, 780)
                height: 560
                radius: Theme.radiusXl
                color: Theme.surfaceDeep
                border.width: 1
                border.color: Theme.borderSoft
                TranscriptView { anchors.fill: parent; live: true }
            }
        }
    }
    Scene {
        name: "call-transcript"
        prepare: function () { fake.set(call, "transcript", transcriptLines()) }
        view: transcriptCard
    }
    Scene {
        name: "call-transcript-long"
        prepare: function () {
            const lines = transcriptLines()
            for (let i = 0; i < 12; ++i)
                lines.splice(lines.length - 1, 0, { speaker: i % 2 ? "Sales Desk" : "Caller",
                                                    text: "Line " + (i + 1) + " of a longer conversation.", agent: i % 2 === 1, interim: false })
            fake.set(call, "transcript", lines)
        }
        view: transcriptCard
    }
    Scene {
        name: "call-transcript-empty"
        view: Component {
            Stage {
                Caption { text: "TRANSCRIPT EMPTY: live / not live" }
                Row {
                    spacing: 18
                    Repeater {
                        model: [true, false]
                        Rectangle {
                            required property bool modelData
                            width: 340
                            height: 260
                            radius: Theme.radiusXl
                            color: Theme.surfaceDeep
                            border.width: 1
                            border.color: Theme.borderSoft
                            TranscriptView { anchors.fill: parent; live: parent.modelData }
                        }
                    }
                }
            }
        }
    }
    Scene {
        name: "call-data-prospect"
        prepare: function () {
            fake.update(call, { state: "in-progress", number: "+919876543210", agentName: "", durationSec: 42,
                                backendStatus: "in-progress", totalKbps: 64, upKbps: 32, downKbps: 32 })
            fake.set(dialer, "dispositions", [
                { key: "int", label: "Interested", color: "#60a5fa", icon: "", isDefault: false },
                { key: "cb", label: "Call back later", color: "#22c55e", icon: "", isDefault: true }])
            fake.update(call, { hasProspect: true, prospectId: "p-77", prospectName: "Asha Verma",
                                prospectPhone: "+919876543210", prospectGroup: "Renewals – Q3",
                                prospectData: [{ key: "plan_type", value: "Gold" },
                                               { key: "renewal_date", value: "2026-01-15" },
                                               { key: "preferred_contact_time_of_day", value: "Evenings after 6" },
                                               { key: "city", value: "" }] })
            fake.update(call, { dataFields: [{ key: "plan_type", type: "", description: "", value: "Gold", custom: false },
                                             { key: "renewal_date", type: "", description: "", value: "2026-01-15", custom: false },
                                             { key: "callback", type: "string", description: "", value: "", custom: true }] })
        }
        view: Component { Item { InCallView {} } }
    }
    Scene {
        name: "call-prospect-states"
        prepare: function () {
            fake.update(call, { hasProspect: true, prospectId: "", prospectName: "", prospectPhone: "", prospectGroup: "",
                                prospectData: [] })
        }
        view: Component {
            Stage {
                Caption { text: "PROSPECT: no name, phone, group, data or id (Save disabled)" }
                Rectangle {
                    width: Math.min(parent.width, 560)
                    height: 420
                    radius: Theme.radiusXl
                    color: Theme.surfaceDeep
                    border.width: 1
                    border.color: Theme.borderSoft
                    DataCollectionPanel { anchors.fill: parent }
                }
            }
        }
    }
    Scene {
        name: "call-prospect-failed"
        prepare: function () {
            fake.update(call, { hasProspect: true, prospectId: "p-1", prospectSaveStatus: "failed",
                                prospectName: "A prospect with a remarkably long name that cannot fit on one line of the card",
                                prospectPhone: "+91 98765 43210 ext. 123456789012345678901234567890", prospectGroup: "",
                                prospectData: [{ key: "a_key_much_longer_than_the_label", value: "value" }] })
        }
        view: Component {
            Stage {
                Caption { text: "PROSPECT: save failed, long name, phone and key" }
                Rectangle {
                    width: Math.min(parent.width, 560)
                    height: 460
                    radius: Theme.radiusXl
                    color: Theme.surfaceDeep
                    border.width: 1
                    border.color: Theme.borderSoft
                    DataCollectionPanel { anchors.fill: parent }
                }
            }
        }
    }
}
