import QtQuick
import QtTest
import QuorbaDialer

// The settings popup against the fakes, and its device chooser on its own.
Item {
    id: harness
    width: 900
    height: 1000

    property var picks: []

    readonly property var mics: [
        { id: "6d31", name: "Built-in microphone", isDefault: true, selected: true },
        { id: "6d32", name: "USB headset", isDefault: false, selected: false },
        { id: "6d33", name: "Webcam", isDefault: false, selected: false }]
    readonly property var speakers: [
        { id: "7331", name: "Speakers", isDefault: true, selected: true },
        { id: "7332", name: "Headphones", isDefault: false, selected: false }]
    readonly property var numbers: [
        { id: "n1", number: "+918000011111", enabled: true, hasAgent: false, mine: true },
        { id: "n2", number: "+918000022222", enabled: false, hasAgent: false, mine: true },
        { id: "n3", number: "Sales line", enabled: false, hasAgent: true, mine: true },
        { id: "n4", number: "+918000044444", enabled: true, hasAgent: true, mine: true }]

    Component {
        id: settingsComp
        DeviceSettings {}
    }
    Component {
        id: rowComp
        DeviceSettings.DeviceRow {
            x: 20
            y: 20
            width: 340
            title: "Microphone"
            icon: "mic"
            onPicked: function (id) { harness.picks.push(id) }
        }
    }

    TestCase {
        id: tc
        name: "DeviceSettings"
        when: windowShown

        function init() {
            fake.reset()
            Theme.dark = false
            harness.picks = []
        }

        function opened() {
            const p = createTemporaryObject(settingsComp, harness)
            p.open()
            tryCompare(p, "opened", true)
            return p
        }
        function el(p, name) {
            const o = findChild(p.contentItem, name)
            verify(o, "no " + name)
            return o
        }
        function comboOf(row) {
            const c = findChild(row, "deviceCombo")
            verify(c)
            return c
        }
        // The row of the drop-down at index i, the drop-down open.
        function dropRow(combo, i) {
            if (!combo.popup.opened) {
                mouseClick(combo)
                tryCompare(combo.popup, "opened", true)
            }
            const list = combo.popup.contentItem
            tryVerify(() => list.itemAtIndex(i) !== null)
            // Sized and placed at the next frame.
            waitForRendering(list)
            return list.itemAtIndex(i)
        }
        // A click on the section's header; the popup grows and is placed anew
        // at the next frame.
        function openInbound(p) {
            mouseClick(el(p, "inboundHeader"))
            waitForRendering(p.contentItem)
        }

        // --- wrap-up stepper ---

        function test_stepper_data() {
            return [
                { tag: "20 minus", start: 20, button: "wrapupMinus", write: 15 },
                { tag: "20 plus", start: 20, button: "wrapupPlus", write: 25 },
                { tag: "5 minus reaches off", start: 5, button: "wrapupMinus", write: 0 },
                { tag: "0 minus stays 0", start: 0, button: "wrapupMinus", write: 0 },
                { tag: "3 minus clamps, no rounding", start: 3, button: "wrapupMinus", write: 0 },
                { tag: "3 plus steps by 5", start: 3, button: "wrapupPlus", write: 8 },
                { tag: "598 plus clamps", start: 598, button: "wrapupPlus", write: 600 },
                { tag: "600 plus stays 600", start: 600, button: "wrapupPlus", write: 600 },
                { tag: "600 minus", start: 600, button: "wrapupMinus", write: 595 },
            ]
        }
        function test_stepper(d) {
            fake.set(call, "wrapupSeconds", d.start)
            const p = opened()
            compare(el(p, "wrapupValue").text, d.start + "s")
            fake.clearCalls()
            mouseClick(el(p, d.button))
            compare(fake.allArgs(call, "write:wrapupSeconds"), [[d.write]])
            compare(el(p, "wrapupValue").text, d.write + "s")
            // One name for the time after a call, as its heading says.
            compare(el(p, "wrapupValue").Accessible.name, "Data collection after call: " + d.write + " seconds")
            compare(el(p, "wrapupNote").text, d.write === 0 ? "Off — data saves immediately when the call ends."
                                                            : "Default is 20s.")
        }

        function test_stepperWorksInEveryCallState() {
            const p = opened()
            for (const s of ["connecting", "in-progress", "completed"]) {
                fake.set(call, "state", s)
                mouseClick(el(p, "wrapupPlus"))
            }
            compare(fake.allArgs(call, "write:wrapupSeconds"), [[25], [30], [35]])
        }

        // --- inbound section ---

        function test_inboundLoadsOnOpeningOnly() {
            const p = opened()
            compare(fake.count(dialer, "loadInboundNumbers"), 0, "opening the popup loads nothing")
            openInbound(p)
            verify(p.inboundExpanded)
            compare(fake.count(dialer, "loadInboundNumbers"), 1)
            openInbound(p)
            verify(!p.inboundExpanded)
            compare(fake.count(dialer, "loadInboundNumbers"), 1, "closing the section sends nothing")
            openInbound(p)
            compare(fake.count(dialer, "loadInboundNumbers"), 2, "every opening reloads")

            // Closing the popup closes the section; opening the popup again loads nothing.
            keyClick(Qt.Key_Escape)
            tryCompare(p, "visible", false)
            verify(!p.inboundExpanded)
            p.open()
            tryCompare(p, "opened", true)
            verify(!p.inboundExpanded)
            compare(fake.count(dialer, "loadInboundNumbers"), 2)

            // A press outside closes it as well.
            openInbound(p)
            compare(fake.count(dialer, "loadInboundNumbers"), 3)
            mouseClick(harness, 5, 5)
            tryCompare(p, "visible", false)
            verify(!p.inboundExpanded)
        }

        function test_inboundListAndEmptyNote() {
            const p = opened()
            const list = el(p, "inboundList")
            const empty = el(p, "inboundEmpty")
            verify(!list.visible && !empty.visible, "collapsed: neither")

            // No caller lines: the back end empties the list at once and loads nothing.
            openInbound(p)
            verify(empty.visible)
            verify(!list.visible)

            // Loading: the bar runs and holds back the note; an earlier list stays on view.
            fake.set(dialer, "loadingInbound", true)
            verify(!empty.visible)
            verify(el(p, "inboundLoading").running)
            fake.update(dialer, { inboundNumbers: harness.numbers.slice(0, 2), loadingInbound: false })
            verify(list.visible && !empty.visible)
            fake.set(dialer, "loadingInbound", true)
            verify(list.visible, "the earlier list stays while reloading")
            compare(list.count, 2)
            fake.update(dialer, { inboundNumbers: [], loadingInbound: false })
            verify(!list.visible && empty.visible, "a failed load reads as no numbers")
        }

        function test_inboundRow_data() {
            return [
                { tag: "on, no agent", index: 0, arg: ["n1", false], locked: false, green: true },
                { tag: "off, no agent", index: 1, arg: ["n2", true], locked: false, green: false },
                { tag: "agent assigned, off", index: 2, arg: null, locked: true, green: false },
                { tag: "agent assigned, on", index: 3, arg: null, locked: true, green: true },
            ]
        }
        function test_inboundRow(d) {
            fake.set(dialer, "inboundNumbers", harness.numbers)
            const p = opened()
            openInbound(p)
            const list = el(p, "inboundList")
            tryVerify(() => list.itemAtIndex(d.index) !== null)
            list.positionViewAtIndex(d.index, 0)
            const row = list.itemAtIndex(d.index)
            const sw = findChild(row, "inboundSwitch")
            const knob = findChild(row, "knob")
            compare(findChild(row, "agentNote").visible, d.locked)
            compare(findChild(row, "unassignButton").visible, d.locked)
            compare(sw.opacity, d.locked ? 0.4 : 1)
            verify(Qt.colorEqual(sw.color, d.green ? Theme.green : Theme.cardAlt))
            verify(Qt.colorEqual(findChild(row, "inboundPhone").color, d.green ? Theme.green : Theme.textFaint))
            tryCompare(knob, "x", d.green ? 21 : 3)

            fake.clearCalls()
            mouseClick(sw)
            compare(fake.allArgs(dialer, "setInbound"), d.arg ? [d.arg] : [], "the switch of a row with an agent is locked")
            if (d.locked) {
                mouseClick(findChild(row, "unassignButton"))
                compare(fake.allArgs(dialer, "unassignInbound"), [[harness.numbers[d.index].id]])
                compare(fake.count(dialer, "setInbound"), 0)
            }
        }

        // The back end flips the entry at once; a refusal reloads the stored state.
        function test_inboundSwitchFollowsTheBackEnd() {
            fake.set(dialer, "inboundNumbers", harness.numbers.slice(1, 2))
            const p = opened()
            openInbound(p)
            const list = el(p, "inboundList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const flipped = [Object.assign({}, harness.numbers[1], { enabled: true })]
            fake.set(dialer, "inboundNumbers", flipped)
            tryCompare(findChild(list.itemAtIndex(0), "knob"), "x", 21)
            fake.set(dialer, "inboundNumbers", harness.numbers.slice(1, 2))
            tryCompare(findChild(list.itemAtIndex(0), "knob"), "x", 3)
        }

        function test_inboundListHeightAndGutter_data() {
            return [
                { tag: "three fit", n: 3, height: 126, overflow: false },
                { tag: "four scroll", n: 4, height: 168, overflow: true },
            ]
        }
        function test_inboundListHeightAndGutter(d) {
            fake.set(dialer, "inboundNumbers", harness.numbers.slice(0, d.n))
            const p = opened()
            openInbound(p)
            const list = el(p, "inboundList")
            tryCompare(list, "height", d.height)
            compare(list.overflow, d.overflow)
            compare(list.itemAtIndex(0).width, list.width - (d.overflow ? 14 : 0))
        }

        // --- footer, presence, keypad tones ---

        function test_footer_data() {
            return ["idle", "connecting", "ringing", "in-progress", "completed", "error"].map(s => ({ tag: s, state: s }))
        }
        function test_footer(d) {
            fake.set(call, "state", d.state)
            const p = opened()
            compare(el(p, "settingsFooter").text, d.state === "idle" ? "Audio devices apply on your next call."
                                                                     : "Audio changes take effect on your next call.")
        }

        function test_presence() {
            fake.update(availability, { mode: "away", isAvailable: true })
            const p = opened()
            const status = el(p, "availabilityStatus")
            compare(status.text, "You can receive and make calls")
            el(p, "presenceToggle").pick("dnd")
            compare(fake.allArgs(availability, "setMode"), [["dnd"]])
            fake.update(availability, { mode: "dnd", isAvailable: false })
            compare(status.text, "You're offline")
            compare(el(p, "presenceToggle").mode, "dnd")
            fake.set(availability, "updating", true)
            verify(el(p, "presenceToggle").updating)
        }

        function test_keypadTonesSwitch() {
            const p = opened()
            const sw = el(p, "tonesSwitch")
            verify(sw.checked)
            mouseClick(sw)
            compare(fake.allArgs(dtmf, "write:enabled"), [[false]])
            verify(!dtmf.enabled)
            fake.set(dtmf, "enabled", true)
            verify(sw.checked, "the switch keeps following the saved value after a toggle")
            mouseClick(sw)
            compare(fake.allArgs(dtmf, "write:enabled"), [[false], [false]])
        }

        function test_closeButton() {
            const p = opened()
            mouseClick(el(p, "closeButton"))
            tryCompare(p, "visible", false)
        }

        // A popup taller than the window scrolls rather than running off it.
        function test_tallPopupScrolls() {
            fake.set(dialer, "inboundNumbers", harness.numbers)
            const p = opened()
            openInbound(p)
            const scroller = el(p, "settingsScroller")
            tryVerify(() => p.height <= harness.Window.height - 24)
            harness.Window.window.height = 600
            tryVerify(() => p.height <= 576)
            verify(scroller.contentHeight > scroller.height)
            verify(scroller.interactive)
            harness.Window.window.height = 1000
            tryVerify(() => !scroller.interactive)
        }

        // --- the two device choosers inside the popup ---

        function test_choosersCallTheBackEnd() {
            fake.update(audioDevices, { inputs: harness.mics, outputs: harness.speakers })
            const p = opened()
            const mic = comboOf(el(p, "microphoneRow"))
            const spk = comboOf(el(p, "speakerRow"))
            compare(mic.displayText, "Built-in microphone")
            compare(spk.displayText, "Speakers")
            mouseClick(dropRow(mic, 1))
            compare(fake.allArgs(audioDevices, "setInputId"), [["6d32"]])
            mouseClick(dropRow(spk, 1))
            compare(fake.allArgs(audioDevices, "setOutputId"), [["7332"]])
            verify(p.visible, "choosing a device leaves the popup open")

            // The back end's answer: a new list and id from one notification;
            // the row shows the new choice and reports nothing.
            fake.clearCalls()
            const marked = harness.mics.map(m => Object.assign({}, m, { selected: m.id === "6d32" }))
            fake.update(audioDevices, { inputs: marked, inputId: "6d32" })
            compare(mic.currentIndex, 1)
            compare(mic.displayText, "USB headset")
            // A device plugged in while open: the list renews at once.
            fake.set(audioDevices, "inputs", marked.concat([{ id: "6d34", name: "Dock", isDefault: false, selected: false }]))
            compare(mic.count, 4)
            compare(mic.currentIndex, 1)
            compare(fake.calls(audioDevices), [])
        }

        // --- DeviceRow on its own ---

        function test_rowSync_data() {
            const a = { id: "a", name: "Alpha", isDefault: false, selected: false }
            const b = { id: "b", name: "Bravo", isDefault: true, selected: false }
            const c = { id: "c", name: "Charlie", isDefault: false, selected: false }
            const b2 = { id: "b", name: "Bravo twin", isDefault: false, selected: false }
            return [
                { tag: "chosen id", devices: [a, b, c], id: "c", index: 2, face: "Charlie" },
                { tag: "no id: the default", devices: [a, b, c], id: "", index: 1, face: "Bravo" },
                { tag: "no id, no default: the first", devices: [a, c], id: "", index: 0, face: "Alpha" },
                { tag: "unknown id: the first", devices: [a, b, c], id: "zz", index: 0, face: "Alpha" },
                { tag: "duplicate ids: the first", devices: [a, b, b2], id: "b", index: 1, face: "Bravo" },
                { tag: "empty list", devices: [], id: "a", index: -1, face: "No devices found" },
            ]
        }
        function test_rowSync(d) {
            const row = createTemporaryObject(rowComp, harness, { devices: d.devices, selectedId: d.id })
            const combo = comboOf(row)
            compare(combo.currentIndex, d.index)
            compare(combo.displayText, d.face, "the face carries no default tag")
            compare(harness.picks, [])
            // The same in the other order of assignment, in one turn.
            const row2 = createTemporaryObject(rowComp, harness)
            row2.selectedId = d.id
            row2.devices = d.devices
            compare(comboOf(row2).currentIndex, d.index)
            compare(harness.picks, [], "a sync reports nothing")
        }

        function test_rowListArrivesLater() {
            const row = createTemporaryObject(rowComp, harness, { devices: [], selectedId: "" })
            const combo = comboOf(row)
            compare(combo.displayText, "No devices found")
            compare(combo.currentIndex, -1)
            row.devices = harness.mics.slice(1)           // no default among them
            compare(combo.displayText, "USB headset")
            row.devices = harness.mics                    // now with the default
            compare(combo.displayText, "Built-in microphone")
            compare(harness.picks, [])
        }

        // The list and the id of one back-end notification, in either order,
        // end on the new id; an id alone, later, moves nothing.
        function test_rowNewChoiceInEitherOrder() {
            const row = createTemporaryObject(rowComp, harness, { devices: harness.mics, selectedId: "6d31" })
            const combo = comboOf(row)
            row.devices = harness.mics.slice()
            row.selectedId = "6d33"
            compare(combo.currentIndex, 2, "list first, then id")
            row.selectedId = "6d32"
            row.devices = harness.mics.slice()
            compare(combo.currentIndex, 1, "id first, then list")
            wait(0)
            row.selectedId = "6d31"
            compare(combo.currentIndex, 1, "an id alone does not move the row")
            row.devices = harness.mics.slice()
            compare(combo.currentIndex, 0)
            compare(harness.picks, [])
        }

        function test_rowPickedOnlyOnTheAgentsChoice() {
            const row = createTemporaryObject(rowComp, harness, { devices: harness.mics, selectedId: "" })
            const combo = comboOf(row)
            const item = dropRow(combo, 2)
            compare(item.text, "Webcam")
            compare(dropRow(combo, 0).text, "Built-in microphone  (default)")
            verify(findChild(dropRow(combo, 0), "selectedMark").visible)
            verify(!findChild(dropRow(combo, 2), "selectedMark").visible)
            mouseClick(dropRow(combo, 2))
            compare(harness.picks, ["6d33"])
            tryCompare(combo.popup, "visible", false)

            // The current row again: reported all the same.
            mouseClick(dropRow(combo, 2))
            compare(harness.picks, ["6d33", "6d33"])
            tryCompare(combo.popup, "visible", false)

            // New lists and ids afterwards report nothing.
            row.devices = harness.mics.slice()
            row.selectedId = "6d32"
            row.devices = []
            row.devices = harness.mics
            compare(harness.picks, ["6d33", "6d33"])

            // Stepping the closed box with the keyboard is a choice.
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(harness.picks, ["6d33", "6d33", harness.mics[combo.currentIndex].id])
            compare(harness.picks.length, 3)
        }

        function test_rowEmptyDropDown() {
            const row = createTemporaryObject(rowComp, harness, { devices: [] })
            const combo = comboOf(row)
            mouseClick(combo)
            compare(combo.count, 0)
            keyClick(Qt.Key_Escape)
            compare(harness.picks, [])
        }
    }
}
