import QtQuick
import QtQuick.Controls
import QtTest
import QuorbaDialer

// The program's press guard, at its own lengths (a second, and the first
// 300 ms): which clicks an area that came up by itself holds, and which keys
// the control the window gave the keys to holds. Events go through the
// window as the agent's do, past the guard and the Return-presses-a-button
// filter in the program's order.
Item {
    id: harness
    width: 500
    height: 320

    property int clicks: 0
    property int accepted: 0
    property int checks: 0

    Rectangle {
        id: area
        objectName: "armedArea"
        x: 200; y: 10; width: 280; height: 200
        color: "transparent"
        Button {
            id: target
            objectName: "target"
            x: 20; y: 20; width: 200; height: 120
            text: "Under the pointer"
            onClicked: harness.clicks++
        }
    }
    Button {
        id: outside
        x: 200; y: 250; width: 200; height: 50
        text: "Beside it"
        onClicked: harness.clicks++
    }

    Column {
        x: 10; y: 10
        spacing: 6
        Item {
            id: heading
            objectName: "heading"
            width: 150; height: 30
            activeFocusOnTab: true
            Accessible.role: Accessible.Heading
        }
        Button { id: landing; objectName: "landing"; text: "Landed on"; onClicked: harness.clicks++ }
        Button { id: next; objectName: "next"; text: "After Tab"; onClicked: harness.clicks++ }
        TextField {
            id: field
            objectName: "field"
            width: 150
            text: "+919800011122"
            // As the number field: digits and the dialling signs only.
            validator: RegularExpressionValidator { regularExpression: /[0-9+*#]*/ }
            onAccepted: harness.accepted++
        }
        Button { id: disabled; enabled: false; text: "Disabled" }
        // Two cells of a code: a digit in the first moves on to the second;
        // Return in either counts as a check of the code.
        Row {
            id: code
            TextField {
                id: cellA; width: 30; maximumLength: 1
                onTextChanged: if (text.length === 1) cellB.forceActiveFocus()
                onAccepted: harness.checks++
            }
            TextField { id: cellB; width: 30; maximumLength: 1; onAccepted: harness.checks++ }
        }
    }

    // A place between two screens: the keys reach no control.
    Loader { id: between; objectName: "between"; x: 10; y: 280; width: 10; height: 10 }

    TestCase {
        name: "PressGuard"
        when: windowShown

        readonly property real distance: Qt.styleHints.mouseDoubleClickDistance

        function init() {
            compare(pressGuard.holdMs, 1000)
            compare(pressGuard.blindMs, 300)
            pressGuard.reset()
            pressGuard.frozenNow = 1e9
            harness.clicks = 0
            harness.accepted = 0
            harness.checks = 0
            area.visible = true
            code.visible = true
            field.text = "+919800011122"
            // The pointer rests on the target, as after a click on what was there.
            mouseMove(target, 100, 60)
        }
        function cleanup() {
            pressGuard.frozenNow = NaN
            pressGuard.reset()
        }
        function later(ms) { pressGuard.frozenNow += ms }
        // The area comes up, and the frame that shows it is drawn: the
        // moment counts from there.
        function armDrawn() {
            pressGuard.arm(area)
            waitForRendering(area)
        }

        // A press with the pointer moved `moved` px (rightwards) since the
        // area came up, `after` ms after it did.
        function test_pointer_data() {
            const d = Qt.styleHints.mouseDoubleClickDistance
            return [
                { tag: "aimed at once", after: 0, moved: 40, held: true },
                { tag: "on its way at 299 ms", after: 299, moved: 40, held: true },
                { tag: "aimed at 300 ms", after: 300, moved: 40, held: false },
                { tag: "aimed at 400 ms", after: 400, moved: 40, held: false },
                { tag: "unmoved at 400 ms", after: 400, moved: 0, held: true },
                { tag: "unmoved at 999 ms", after: 999, moved: 0, held: true },
                { tag: "unmoved at 1000 ms", after: 1000, moved: 0, held: false },
                { tag: "within the double-click distance", after: 500, moved: d, held: true },
                { tag: "just beyond it", after: 500, moved: d + 1, held: false },
            ]
        }
        function test_pointer(d) {
            armDrawn()
            later(d.after)
            mouseClick(target, 100 + d.moved, 60)
            compare(harness.clicks, d.held ? 0 : 1)
            verify(!target.pressed)
        }

        // The pointer went away and came back onto the spot: it was aimed.
        function test_movedAwayAndBack() {
            armDrawn()
            mouseMove(target, 190, 110)
            mouseMove(target, 100, 60)
            later(400)
            mouseClick(target, 100, 60)
            compare(harness.clicks, 1)
        }

        // A double-click whose first half armed the area: the second half,
        // its double-click and its release are held together.
        function test_doubleClickHeldWhole_data() {
            return [
                { tag: "120 ms apart", after: 120 },
                { tag: "750 ms apart", after: 750 },
            ]
        }
        function test_doubleClickHeldWhole(d) {
            armDrawn()
            later(d.after)
            mouseDoubleClickSequence(target, 100, 60)
            compare(harness.clicks, 0)
            verify(!target.pressed)
            // Aimed again later: the button answers as ever.
            later(1000)
            mouseClick(target, 120, 70)
            compare(harness.clicks, 1)
        }

        // A press held while it is down does not leave the control pressed
        // when it is let go after the moment.
        function test_heldPressTakesItsRelease() {
            armDrawn()
            mousePress(target, 100, 60)
            later(1500)
            mouseRelease(target, 100, 60)
            compare(harness.clicks, 0)
            verify(!target.pressed)
        }

        function test_pressesBesideTheAreaOrAfterItWentAct() {
            armDrawn()
            mouseClick(outside)
            compare(harness.clicks, 1)
            area.visible = false
            mouseClick(outside)
            compare(harness.clicks, 2)
        }

        // Arming again starts the moment again.
        function test_armedAgain() {
            armDrawn()
            later(900)
            armDrawn()
            later(900)
            mouseClick(target, 100, 60)
            compare(harness.clicks, 0)
        }

        // --- keys ---------------------------------------------------------

        function test_landingHoldsSpaceAndReturn_data() {
            return [
                { tag: "Space at once", key: Qt.Key_Space, after: 0, held: true },
                { tag: "Return at 999 ms", key: Qt.Key_Return, after: 999, held: true },
                { tag: "keypad Enter", key: Qt.Key_Enter, mods: Qt.KeypadModifier, after: 500, held: true },
                { tag: "Space at 1000 ms", key: Qt.Key_Space, after: 1000, held: false },
                { tag: "Return at 1000 ms", key: Qt.Key_Return, after: 1000, held: false },
            ]
        }
        function test_landingHoldsSpaceAndReturn(d) {
            verify(pressGuard.land(landing, Qt.TabFocusReason))
            verify(landing.activeFocus)
            later(d.after)
            keyClick(d.key, d.mods || Qt.NoModifier)
            compare(harness.clicks, d.held ? 0 : 1)
            // The first press after the moment is the agent's: so is the next.
            later(1000)
            keyClick(Qt.Key_Space)
            compare(harness.clicks, d.held ? 1 : 2)
        }

        // A key typed on reaches what Tab moves the keys to within the
        // moment: Tab does not carry a Return or Space past the hold.
        function test_tabCarriesTheHold() {
            verify(pressGuard.land(heading, Qt.TabFocusReason))
            later(200)
            keyClick(Qt.Key_Tab)
            verify(landing.activeFocus)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Tab)
            verify(next.activeFocus)
            later(300)
            keyClick(Qt.Key_Space)
            compare(harness.clicks, 0)
            later(500)
            keyClick(Qt.Key_Space)
            compare(harness.clicks, 1)
        }

        // Letters typed on where they do nothing (a search the agent was
        // typing into as a call came up) end nothing.
        function test_typedOnWhereNothingTakesIt() {
            verify(pressGuard.land(heading, Qt.TabFocusReason))
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_S)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            compare(harness.clicks, 0)
        }

        // Typed into the field the keys landed in: the agent's own work, and
        // the Return after it acts at once. Without a digit, it waits.
        function test_typedIntoTheFieldEndsTheHold() {
            verify(pressGuard.land(field))
            keyClick(Qt.Key_Return)
            compare(harness.accepted, 0)
            keyClick(Qt.Key_5)
            keyClick(Qt.Key_Return)
            compare(harness.accepted, 1)
        }

        // The keys moved another way than Tab (a click, the window): the
        // hold stays behind.
        function test_focusMovedOtherwiseEndsTheHold() {
            verify(pressGuard.land(landing, Qt.TabFocusReason))
            next.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(harness.clicks, 1)
        }

        function test_aClickThatActsEndsTheHold() {
            verify(pressGuard.land(landing, Qt.TabFocusReason))
            later(400)
            mouseClick(landing)
            compare(harness.clicks, 1)
            verify(landing.activeFocus)
            keyClick(Qt.Key_Space)
            compare(harness.clicks, 2)
        }

        // Shift (alone, or with Return while typing on) keeps the hold; a
        // chord with Ctrl is deliberate and goes through.
        function test_modifiers() {
            verify(pressGuard.land(field))
            keyClick(Qt.Key_Shift)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(harness.accepted, 0)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(harness.accepted, 1)
        }

        // A key the field refuses (a letter in the number field, over the
        // number it shows selected) is typed on: the hold goes on from it,
        // and the Return after it calls nothing. A key the field takes is
        // the agent's own work there.
        function test_refusedKeyIsTypedOn_data() {
            return [
                { tag: "a letter refused", key: Qt.Key_A, text: "+919800011122", accepted: 0 },
                { tag: "a hash taken", key: Qt.Key_NumberSign, text: "#", accepted: 1 },
                { tag: "a digit taken", key: Qt.Key_5, text: "5", accepted: 1 },
            ]
        }
        function test_refusedKeyIsTypedOn(d) {
            verify(pressGuard.land(field))
            field.selectAll()
            later(700)
            keyClick(d.key)
            compare(field.text, d.text)
            later(700)
            keyClick(Qt.Key_Return)
            compare(harness.accepted, d.accepted)
            // A second after the refused key, Return is the agent's.
            later(300)
            keyClick(Qt.Key_Return)
            compare(harness.accepted, d.accepted + 1)
        }

        // Typing on where the keys do nothing keeps the hold going for a
        // second after each key: the Space or Return that ends the run of
        // typing does not act, however long the run; after a pause it does.
        function test_typingOnKeepsTheHold() {
            verify(pressGuard.land(landing, Qt.TabFocusReason))
            for (let i = 0; i < 6; ++i) {
                later(400)
                keyClick(Qt.Key_1 + i)
            }
            later(120)
            keyClick(Qt.Key_Return)
            compare(harness.clicks, 0)
            later(1000)
            keyClick(Qt.Key_Return)
            compare(harness.clicks, 1)
        }

        // Keys typed while the window is between screens reach the field that
        // takes the keys next, in order, ahead of those typed after it did;
        // the hold judges them as typed there, so the Return after them acts.
        function test_typeAheadReachesTheField_data() {
            return [
                { tag: "digits, then the field", before: "98", after: "11", enter: false },
                { tag: "digits and Return, then the field", before: "9811\n", after: "", enter: true },
                { tag: "all typed after", before: "", after: "9811", enter: false },
            ]
        }
        function test_typeAheadReachesTheField(d) {
            between.forceActiveFocus()
            for (const c of d.before) {
                later(120)
                keyClick(c === "\n" ? Qt.Key_Return : c)
            }
            compare(field.text, "+919800011122")
            verify(pressGuard.land(field))
            field.selectAll()
            for (const c of d.after) {
                later(120)
                keyClick(c)
            }
            tryCompare(field, "text", "9811")
            compare(harness.accepted, d.enter ? 1 : 0)
            // The page asks for the keys again once its change has run its
            // course: they are the agent's already, nothing is held anew.
            verify(pressGuard.land(field))
            compare(field.text, "9811")
            if (!d.enter) {
                later(120)
                keyClick(Qt.Key_Return)
                compare(harness.accepted, 1)
            }
        }

        // Keys typed ahead go on where the field passes the keys (the next
        // cell of a code), in order.
        function test_typeAheadFollowsTheField() {
            cellA.text = ""
            cellB.text = ""
            between.forceActiveFocus()
            keyClick("4")
            later(120)
            keyClick("2")
            verify(pressGuard.land(cellA))
            tryCompare(cellB, "text", "2")
            compare(cellA.text, "4")
        }

        // Typed ahead, then a pause before the field took the keys, or the
        // keys landed on what takes no text: none of it reaches anything,
        // nor does the Return among it.
        function test_typeAheadDropped_data() {
            return [
                { tag: "a pause before the landing", pause: 1000, onto: "field" },
                { tag: "landed on a button", pause: 100, onto: "landing" },
            ]
        }
        function test_typeAheadDropped(d) {
            between.forceActiveFocus()
            for (const c of ["9", "8", " ", "\n"]) {
                later(120)
                keyClick(c === "\n" ? Qt.Key_Return : c)
            }
            later(d.pause)
            verify(pressGuard.land(d.onto === "field" ? field : landing))
            wait(50)
            compare(field.text, "+919800011122")
            compare(harness.accepted, 0)
            compare(harness.clicks, 0)
        }

        // Typing that began where it reached a control (the number field)
        // and runs on across the change: its tail alone would be another
        // number, so none of it reaches the field that takes the keys, nor
        // does the Return that ends it.
        function test_typeAheadOfTypingBegunElsewhere() {
            verify(pressGuard.land(field))
            later(1000)
            field.selectAll()
            keyClick("9")
            keyClick("8")
            compare(field.text, "98")
            between.forceActiveFocus()
            later(120)
            keyClick("1")
            later(120)
            verify(pressGuard.land(field))
            keyClick("1")
            later(120)
            keyClick(Qt.Key_Return)
            wait(50)
            compare(field.text, "98")
            compare(harness.accepted, 0)
            // After a pause the keys are the agent's again.
            later(1000)
            keyClick("7")
            compare(field.text, "987")
        }

        // The page asks for the keys again (once its change has run its
        // course) just after the agent typed into the field: the key the
        // field took is the agent's own work there, however soon the second
        // landing comes, so the Return after it dials.
        function test_secondLandingAfterOneKeyTyped_data() {
            return [
                { tag: "a digit", key: Qt.Key_5, text: "5", accepted: 1 },
                { tag: "a letter refused", key: Qt.Key_A, text: "+919800011122", accepted: 0 },
            ]
        }
        function test_secondLandingAfterOneKeyTyped(d) {
            verify(pressGuard.land(field))
            field.selectAll()
            later(120)
            keyClick(d.key)
            compare(field.text, d.text)
            verify(pressGuard.land(field))
            later(120)
            keyClick(Qt.Key_Return)
            compare(harness.accepted, d.accepted)
        }

        // The code has been sent to be checked from its last cell, which
        // keeps the keys; the cells wait to give way to the field. A number
        // typed on meanwhile, which the filled cells have no room for, with
        // the Return after it, reaches the field whole once it takes the
        // keys; the cells keep the code and check nothing again. However long
        // the check took, the agent was waiting, not pausing; after a pause
        // once the cells went, before the field takes the keys, none of it
        // reaches anything.
        function typeIntoFullCells(keys) {
            cellA.text = "4"
            cellB.text = "2"
            cellB.forceActiveFocus()
            pressGuard.leaving(code)
            for (const k of keys) {
                later(115)
                keyClick(k === "\n" ? Qt.Key_Return : k === "\b" ? Qt.Key_Backspace : k)
            }
            compare(cellA.text + cellB.text, "42")
            compare(harness.checks, 0)
        }
        function test_typedOnWhileTheCodeIsChecked_data() {
            return [
                { tag: "all of it, then the field", keys: "9811\n", after: "", pause: 200, text: "9811", accepted: 1 },
                { tag: "a part, the field, the rest", keys: "98", after: "11", pause: 115, text: "9811", accepted: 1 },
                { tag: "a Backspace mending it", keys: "983\b11\n", after: "", pause: 200, text: "9811", accepted: 1 },
                { tag: "a long check", keys: "9811\n", wait: 3000, after: "", pause: 400, text: "9811", accepted: 1 },
                { tag: "a pause before the field", keys: "9811\n", after: "", pause: 1000, text: "+919800011122",
                  accepted: 0 },
            ]
        }
        function test_typedOnWhileTheCodeIsChecked(d) {
            typeIntoFullCells(d.keys)
            // Signed in: the screen goes, then the field takes the keys.
            later(d.wait || 0)
            code.visible = false
            between.forceActiveFocus()
            later(d.pause)
            verify(pressGuard.land(field))
            field.selectAll()
            for (const c of d.after) {
                later(115)
                keyClick(c)
            }
            if (d.after !== "") {
                later(115)
                keyClick(Qt.Key_Return)
            }
            tryCompare(field, "text", d.text)
            compare(harness.accepted, d.accepted)
            compare(harness.checks, 0)
        }

        // While the code is checked the cells still take what they have
        // room for: a digit into a cell emptied by Backspace, the agent's
        // own mending of the code.
        function test_cellsTakeWhatTheyHaveRoomFor() {
            typeIntoFullCells([])
            later(1000)
            keyClick(Qt.Key_Backspace)
            compare(cellB.text, "")
            keyClick("7")
            compare(cellB.text, "7")
            compare(harness.checks, 0)
        }

        // A click into the cells while the code is checked is the agent's
        // own step there: what they type next is for the cells (a Return
        // checks the code), not kept for what comes next.
        function test_clickInTheCellsWhileChecked() {
            typeIntoFullCells([])
            later(1000)
            mouseClick(cellB)
            verify(cellB.activeFocus)
            later(115)
            keyClick("7")
            later(115)
            keyClick(Qt.Key_Return)
            compare(harness.checks, 1)
            verify(pressGuard.land(field))
            wait(50)
            compare(field.text, "+919800011122")
            compare(harness.accepted, 0)
        }

        // The code is refused: the screen stays. What was typed on meanwhile
        // reaches nothing, nor does the rest of that typing (its Return does
        // not check the code again) until the agent pauses; then the keys
        // are the agent's again.
        function test_typedOnAsTheScreenStays() {
            typeIntoFullCells("981")
            pressGuard.stayed(code)
            later(115)
            keyClick("1")
            later(115)
            keyClick(Qt.Key_Return)
            compare(harness.checks, 0)
            compare(cellA.text + cellB.text, "42")
            verify(pressGuard.land(field))
            wait(50)
            compare(field.text, "+919800011122")
            compare(harness.accepted, 0)
            // After a pause, the agent's own Return in the cell checks again.
            cellB.forceActiveFocus()
            later(1000)
            keyClick(Qt.Key_Return)
            compare(harness.checks, 1)
        }

        function test_landOnWhatCannotTakeTheKeys() {
            verify(!pressGuard.land(disabled))
            verify(!pressGuard.land(null))
        }
    }
}
