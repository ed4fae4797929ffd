import QtQuick
import QtTest

// The fakes of the root-context objects and the `fake` control object.
TestCase {
    name: "Harness"

    function init() {
        fake.reset()
    }

    function test_everyRootContextObjectIsThere() {
        for (const o of [app, auth, availability, store, dialer, call, incoming, audioDevices, netMeter,
                         history, analytics, micCheck, network, dtmf, systemInfo, updater])
            verify(o !== null && o !== undefined)
    }

    function test_initialValuesAreTheRealOnes() {
        compare(call.state, "idle")
        compare(call.wrapupSeconds, 20)
        compare(call.wireFormat, "JSON base64")
        compare(availability.mode, "away")
        verify(availability.loading)
        verify(availability.showToggle)
        compare(micCheck.state, "unknown")
        compare(network.level, "unknown")
        compare(network.label, "Checking connection…")
        compare(updater.state, "idle")
        compare(updater.currentVersion, "1.4.2")
        verify(dtmf.enabled)
        compare(analytics.range, "week")
        verify(history.hasMore)
        compare(call.transcriptionLanguages.length, 42)
        compare(call.transcriptionLanguages[0].k, "English (Indian)")
    }

    function test_setStoresAndNotifies() {
        let notified = 0
        const onState = function () { ++notified }
        call.stateChanged.connect(onState)
        fake.set(call, "state", "in-progress")
        compare(call.state, "in-progress")
        compare(notified, 1)
        call.stateChanged.disconnect(onState)
    }

    function test_updateEmitsASharedSignalOnce() {
        let notified = 0
        const onChanged = function () { ++notified }
        network.changed.connect(onChanged)
        fake.update(network, { level: "poor", bars: 2, label: "Poor connection" })
        compare(notified, 1)
        compare(network.bars, 2)
        compare(network.level, "poor")
        network.changed.disconnect(onChanged)
    }

    function test_listsAndMapsKeepTheirShape() {
        fake.set(dialer, "tokens", [{ id: "t1", name: "Sales", service: "x", is_spam: false }])
        compare(dialer.tokens.length, 1)
        compare(dialer.tokens[0].name, "Sales")
        fake.set(history, "currentCall", { id: "c1", number: "+911234567890" })
        compare(history.currentCall.number, "+911234567890")
    }

    function test_invokablesRecordNameAndArguments() {
        call.dial("+911234567890", "t1", "", "")
        call.hangup()
        call.dial("+919999999999", "t2", "a1", "Asha")
        compare(fake.count(call, "dial"), 2)
        compare(fake.args(call, "dial"), ["+919999999999", "t2", "a1", "Asha"])
        compare(fake.allArgs(call, "dial")[0][0], "+911234567890")
        compare(fake.calls(call).map(function (c) { return c.name }), ["dial", "hangup", "dial"])
        compare(fake.count(call, "toggleMute"), 0)
        compare(fake.args(call, "toggleMute"), [])
        incoming.accept()
        incoming.accept("c7")
        compare(fake.allArgs(incoming, "accept"), [[""], ["c7"]])
    }

    function test_writablePropertiesRecordTheWrite() {
        dtmf.enabled = false
        verify(!dtmf.enabled)
        compare(fake.args(dtmf, "write:enabled"), [false])
        analytics.range = "month"
        compare(fake.count(analytics, "write:range"), 1)
    }

    function test_storeKeepsWhatItIsGiven() {
        compare(store.lastTokenId(), "")
        verify(!store.darkMode())
        store.setLastTokenId("t9")
        store.setDarkMode(true)
        compare(store.lastTokenId(), "t9")
        verify(store.darkMode())
        compare(fake.args(store, "setDarkMode"), [true])
        fake.setReturn(store, "lastCalledNumber", "+911112223334")
        compare(store.lastCalledNumber(), "+911112223334")
    }

    function test_normalizePhoneIsTheRealOne_data() {
        return [
            { tag: "ten digits", raw: "98765 43210", out: "+919876543210" },
            { tag: "leading zero", raw: "09876543210", out: "+919876543210" },
            { tag: "double zero", raw: "0044 20 7946 0000", out: "+442079460000" },
            { tag: "plus kept", raw: "+1 (415) 555-0100", out: "+14155550100" },
            { tag: "twelve with 91", raw: "919876543210", out: "+919876543210" },
            { tag: "only symbols", raw: "*#", out: "" },
        ]
    }

    function test_normalizePhoneIsTheRealOne(row) {
        compare(app.normalizePhone(row.raw), row.out)
    }

    function test_signalsAreEmittedByCallingThem() {
        let got = ""
        const onDial = function (n) { got = n }
        app.dialNumberRequested.connect(onDial)
        app.dialNumberRequested("+911234567890")
        compare(got, "+911234567890")
        app.dialNumberRequested.disconnect(onDial)
    }

    function test_mainWindowStandIns() {
        compare(win.currentView, "dialer")
        win.currentView = "history"
        win.fromNumberLabel = "Sales line"
        compare(fake.args(win, "write:currentView"), ["history"])
        compare(win.fromNumberLabel, "Sales line")
        fake.set(win, "compact", true)
        verify(win.compact)
        deviceSettings.open()
        compare(fake.count(deviceSettings, "open"), 1)
    }

    function test_resetRestoresEverything() {
        fake.set(call, "state", "ringing")
        call.hangup()
        store.setLastTokenId("t1")
        fake.remove("network")
        compare(typeof network, "undefined")
        fake.reset()
        compare(call.state, "idle")
        compare(fake.calls(call).length, 0)
        compare(store.lastTokenId(), "")
        compare(network.level, "unknown")
    }
}
