import QtQuick
import QtTest
import QuorbaDialer

// The sign-in screen against the fake `auth`: the phone step's rules, the six
// code cells (typing, Backspace, paste), what Verify and Return send, presses
// and keys meant for Send as the code step comes up, errors and the busy
// labels. The press guard at its own lengths, on a stopped clock.
TestCase {
    id: testCase
    name: "LoginScreen"
    width: 1100
    height: 720
    visible: true
    when: windowShown

    Component { id: loginComp; LoginScreen {} }
    // Puts text on the clipboard, for the paste case.
    TextEdit { id: clipSource; visible: false }

    property var screen: null

    function init() {
        fake.reset()
        pressGuard.reset()
        pressGuard.frozenNow = 1e9
        testCase.width = 1100
        screen = createTemporaryObject(loginComp, testCase)
        verify(screen)
    }
    function cleanup() { pressGuard.frozenNow = NaN }
    // The agent's pause; a whole moment by default.
    function later(ms) { pressGuard.frozenNow += (ms === undefined ? pressGuard.holdMs : ms) }

    function el(name) {
        const o = findChild(screen, name)
        verify(o, "no " + name)
        return o
    }
    function cells() { return [0, 1, 2, 3, 4, 5].map(i => el("otp" + i)) }
    function cellTexts() { return cells().map(c => c.text).join("") }

    function typePhone(text) {
        const f = el("phoneField")
        f.forceActiveFocus()
        for (const ch of text)
            keyClick(ch)
        compare(f.text, text)
    }
    // The code step comes up, and the agent takes it in.
    function toCodeStep() {
        auth.otpSent()
        compare(screen.step, "otp")
        waitForRendering(screen)
        later()
    }

    function test_sendNeedsSixCharactersOfAnyKind_data() {
        return [
            { tag: "5 digits", text: "98765", enabled: false },
            { tag: "6 digits", text: "987654", enabled: true },
            { tag: "6 of any kind", text: "98 a-1", enabled: true },
        ]
    }
    function test_sendNeedsSixCharactersOfAnyKind(data) {
        typePhone(data.text)
        compare(el("sendBtn").enabled, data.enabled)
        keyClick(Qt.Key_Return)
        if (data.enabled) {
            compare(fake.count(auth, "sendOtp"), 1)
            compare(fake.args(auth, "sendOtp"), ["+91" + data.text])
        } else {
            compare(fake.count(auth, "sendOtp"), 0)
        }
    }

    function test_chosenCountryCodeGoesInFrontAndStaysForVerify() {
        const box = el("codeBox")
        box.currentIndex = 4
        box.activated(4)
        compare(screen.code, "+971")
        typePhone("501234567")
        mouseClick(el("sendBtn"))
        compare(fake.args(auth, "sendOtp"), ["+971501234567"])
        toCodeStep()
        verify(findChild(screen, "otp0").activeFocus)
        for (const ch of "123456")
            keyClick(ch)
        mouseClick(el("verifyBtn"))
        compare(fake.args(auth, "verifyOtp"), ["+971501234567", "123456"])
    }

    function test_typingFillsTheCellsAndSendsNothing() {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of "123456")
            keyClick(ch)
        compare(cellTexts(), "123456")
        verify(el("otp5").activeFocus)
        keyClick("7")                        // a full last cell keeps its digit
        compare(el("otp5").text, "6")
        compare(fake.count(auth, "verifyOtp"), 0)
    }

    // Return or Enter in a cell verifies as Verify does: only a whole code,
    // only while nothing is being checked, from whichever cell has the keys.
    function test_returnInTheCellsVerifiesAWholeCode_data() {
        return [
            { tag: "whole, Return", digits: "123456", key: Qt.Key_Return, sent: ["+919876543210", "123456"] },
            { tag: "whole, Enter", digits: "123456", key: Qt.Key_Enter, sent: ["+919876543210", "123456"] },
            { tag: "whole, Return in the first cell", digits: "123456", cell: "otp0", key: Qt.Key_Return,
              sent: ["+919876543210", "123456"] },
            { tag: "five digits", digits: "12345", key: Qt.Key_Return },
            { tag: "none", digits: "", key: Qt.Key_Return },
            { tag: "whole, while checking", digits: "123456", busy: true, key: Qt.Key_Return },
        ]
    }
    function test_returnInTheCellsVerifiesAWholeCode(data) {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of data.digits)
            keyClick(ch)
        if (data.cell)
            el(data.cell).forceActiveFocus()
        if (data.busy)
            fake.set(auth, "busy", true)
        keyClick(data.key)
        compare(fake.allArgs(auth, "verifyOtp"), data.sent ? [data.sent] : [])
        compare(cellTexts(), data.digits)
    }

    // While the code is checked the last cell keeps the keys: a number
    // typed on meanwhile (meant for the dialer page to come) goes into no
    // cell, nor does its Return check the code again. The code refused,
    // the rest of that typing reaches nothing either; after a pause the
    // keys are the agent's again, and Return checks the code anew.
    function test_typedOnWhileCheckedAndRefused() {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of "123456") {
            later(120)
            keyClick(ch)
        }
        later(120)
        keyClick(Qt.Key_Return)
        compare(fake.allArgs(auth, "verifyOtp"), [["+919876543210", "123456"]])
        fake.set(auth, "busy", true)
        for (const ch of "9811") {
            later(115)
            keyClick(ch)
        }
        compare(cellTexts(), "123456")
        verify(el("otp5").activeFocus)
        fake.set(auth, "busy", false)
        auth.loginError("Invalid OTP")
        for (const ch of "180008") {
            later(115)
            keyClick(ch)
        }
        later(115)
        keyClick(Qt.Key_Return)
        compare(fake.count(auth, "verifyOtp"), 1)
        compare(cellTexts(), "123456")
        compare(screen.errorText, "Invalid OTP")
        later()
        keyClick(Qt.Key_Return)
        compare(fake.count(auth, "verifyOtp"), 2)
    }

    function test_pasteFillsOnlyTheFirstCell() {
        toCodeStep()
        clipSource.text = "654321"
        clipSource.selectAll()
        clipSource.copy()
        el("otp0").forceActiveFocus()
        el("otp0").paste()
        compare(cellTexts(), "6")
        verify(el("otp1").activeFocus)
    }

    function test_backspaceWalksBackOneCellAtATime() {
        toCodeStep()
        for (const ch of "123")
            keyClick(ch)
        verify(el("otp3").activeFocus)
        keyClick(Qt.Key_Backspace)           // empty otp3: back to otp2, its digit stays
        verify(el("otp2").activeFocus)
        compare(cellTexts(), "123")
        keyClick(Qt.Key_Backspace)           // now it goes
        compare(cellTexts(), "12")
        verify(el("otp2").activeFocus)
        for (let i = 0; i < 4; ++i)
            keyClick(Qt.Key_Backspace)
        compare(cellTexts(), "")
        verify(el("otp0").activeFocus)
        keyClick(Qt.Key_Backspace)           // nothing before otp0
        verify(el("otp0").activeFocus)
    }

    function test_backspaceDeletesADigitWhereverTheCursorIs() {
        toCodeStep()
        for (const ch of "12")
            keyClick(ch)
        const c = el("otp1")
        c.forceActiveFocus()
        c.cursorPosition = 0
        keyClick(Qt.Key_Backspace)
        compare(cellTexts(), "1")
        verify(c.activeFocus)
    }

    // Verify acts only with all six cells filled: a part of a code, or
    // none, is never sent for the backend to refuse.
    function test_verifySendsOnlyAWholeCode_data() {
        return [
            { tag: "six cells", digits: "123456", enabled: true },
            { tag: "six of any kind", digits: "12a4 6", enabled: true },
            { tag: "four cells", digits: "1234", enabled: false },
            { tag: "none", digits: "", enabled: false },
        ]
    }
    function test_verifySendsOnlyAWholeCode(data) {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of data.digits)
            keyClick(ch)
        const verifyBtn = el("verifyBtn")
        compare(verifyBtn.enabled, data.enabled)
        mouseClick(verifyBtn)
        screen.verify()
        compare(fake.allArgs(auth, "verifyOtp"), data.enabled ? [["+919876543210", data.digits], ["+919876543210", data.digits]] : [])
        tryCompare(verifyBtn.background, "opacity", data.enabled ? 1 : 0.55)
    }

    // A double-click on Send: the code step comes up before the second
    // click, which lands where Verify now is. It acts on nothing, soon
    // after or with the pointer still there; the keys are in the first
    // cell, so the code typed next fills the cells, and Return verifies it.
    function test_doubleClickOnSendVerifiesNothing_data() {
        return [
            { tag: "at 100 ms", after: 100 },
            { tag: "unmoved at 600 ms", after: 600 },
        ]
    }
    function test_doubleClickOnSendVerifiesNothing(data) {
        typePhone("9876543210")
        waitForRendering(screen)
        later()
        const send = el("sendBtn")
        const spot = send.mapToItem(testCase, send.width / 2, send.height / 2)
        mouseClick(testCase, spot.x, spot.y)
        compare(fake.count(auth, "sendOtp"), 1)
        auth.otpSent()
        waitForRendering(screen)
        const verifyBtn = el("verifyBtn")
        verify(verifyBtn.contains(verifyBtn.mapFromItem(testCase, spot.x, spot.y)), "Verify came up under the pointer")
        later(data.after)
        mouseClick(testCase, spot.x, spot.y)
        compare(fake.count(auth, "verifyOtp"), 0)
        compare(screen.errorText, "")
        verify(el("otp0").activeFocus, "the keys in the first cell")
        for (const ch of "123456")
            keyClick(ch)
        compare(cellTexts(), "123456")
        keyClick(Qt.Key_Return)
        compare(fake.allArgs(auth, "verifyOtp"), [["+919876543210", "123456"]])
    }

    // The agent clicked into the phone field, typed and sent by Return; the
    // cells come up where the field was. A click there with the pointer
    // not moved since, or one on its way, puts the keys in no other cell
    // than the first: the code typed next fills the cells from the first.
    // One aimed at a cell after the moment puts them there.
    function test_clickWhereThePhoneFieldWas_data() {
        return [
            { tag: "at 100 ms", after: 100, first: true },
            { tag: "unmoved at 600 ms", after: 600, first: true },
            { tag: "aimed at 400 ms", after: 400, aimed: true, first: false },
        ]
    }
    function test_clickWhereThePhoneFieldWas(data) {
        // Where the cells lie over the phone field once the code step shows.
        screen.step = "otp"
        waitForRendering(screen)
        const cellRects = cells().map(c => c.mapToItem(testCase, 0, 0, c.width, c.height))
        screen.step = "phone"
        waitForRendering(screen)
        const f = el("phoneField")
        const fr = f.mapToItem(testCase, 0, 0, f.width, f.height)
        let spot = null, hit = -1
        for (let i = 0; i < 6 && !spot; ++i) {
            const r = cellRects[i]
            const left = Math.max(r.x, fr.x) + 4, right = Math.min(r.x + r.width, fr.x + fr.width) - 4
            const top = Math.max(r.y, fr.y) + 4, bottom = Math.min(r.y + r.height, fr.y + fr.height) - 4
            if (left < right && top < bottom) {
                spot = Qt.point((left + right) / 2, (top + bottom) / 2)
                hit = i
            }
        }
        verify(spot, "no cell comes up over the phone field: the test aims wrong")
        verify(hit > 0, "the cell there is not the first")

        mouseClick(testCase, spot.x, spot.y)
        verify(f.activeFocus)
        for (const ch of "9876543210")
            keyClick(ch)
        keyClick(Qt.Key_Return)
        compare(fake.count(auth, "sendOtp"), 1)
        auth.otpSent()
        waitForRendering(screen)
        later(data.after)
        if (data.aimed)
            mouseMove(testCase, spot.x + 10, spot.y + 10)
        mouseClick(testCase, spot.x, spot.y)
        verify(el(data.first ? "otp0" : "otp" + hit).activeFocus)
        if (data.first) {
            for (const ch of "123456")
                keyClick(ch)
            compare(cellTexts(), "123456")
        }
    }

    // A Space or Return pressed twice on Send, or typed on after it: the
    // second goes to the first cell as the code step comes up and puts
    // nothing there; the code typed next fills the cells.
    function test_keyTypedOnAsTheCodeStepComesUp_data() {
        return [
            { tag: "Space twice on Send", first: Qt.Key_Space, second: Qt.Key_Space },
            { tag: "Return twice on Send", first: Qt.Key_Return, second: Qt.Key_Return },
            { tag: "Return, then Space", first: Qt.Key_Return, second: Qt.Key_Space },
        ]
    }
    function test_keyTypedOnAsTheCodeStepComesUp(data) {
        typePhone("9876543210")
        el("sendBtn").forceActiveFocus(Qt.TabFocusReason)
        later()
        keyClick(data.first)
        compare(fake.count(auth, "sendOtp"), 1)
        auth.otpSent()
        later(120)
        keyClick(data.second)
        compare(cellTexts(), "")
        verify(el("otp0").activeFocus)
        for (const ch of "123456")
            keyClick(ch)
        compare(cellTexts(), "123456")
        compare(fake.count(auth, "verifyOtp"), 0)
    }

    // A backend message about the request itself (a variable missing, a
    // value of the wrong type) says in plain words what failed; what the
    // agent can act on (a wrong or expired code, a refused number) shows as
    // it came.
    function test_errorsTheAgentCannotActOnInPlainWords_data() {
        const notChecked = "The code could not be checked. Please try again."
        const notSent = "The code could not be sent. Please try again."
        return [
            { tag: "verify: a variable missing", login: true, message: 'expecting a value for non-nullable variable: "otp"',
              shown: notChecked },
            { tag: "verify: a value of the wrong type", login: true, message: 'invalid input syntax for type uuid: "x"',
              shown: notChecked },
            { tag: "verify: a field the backend lacks", login: true,
              message: "field 'verifyOTP_v5' not found in type: 'mutation_root'", shown: notChecked },
            { tag: "send: a variable missing", login: false, message: 'expecting a value for non-nullable variable: "phone"',
              shown: notSent },
            { tag: "send: unexpected variables", login: false, message: "unexpected variables in variableValues: captcha",
              shown: notSent },
            { tag: "verify: wrong code", login: true, message: "Invalid OTP", shown: "Invalid OTP" },
            { tag: "verify: expired", login: true, message: "Verification code expired. Please request a new one",
              shown: "Verification code expired. Please request a new one" },
            { tag: "verify: no reply", login: true, message: "Invalid verification response", shown: "Invalid verification response" },
            { tag: "send: number refused", login: false, message: "Please enter a valid mobile number",
              shown: "Please enter a valid mobile number" },
            { tag: "send: challenge", login: false, message: "CAP challenge malformed (unexpected shape)",
              shown: "CAP challenge malformed (unexpected shape)" },
        ]
    }
    function test_errorsTheAgentCannotActOnInPlainWords(data) {
        typePhone("9876543210")
        if (data.login) {
            toCodeStep()
            auth.loginError(data.message)
        } else {
            auth.otpError(data.message)
        }
        compare(el("errLabel").text, data.shown)
        verify(el("errorBox").visible)
    }

    // A session the service ended comes back here saying why, until the
    // agent's next step.
    function test_anEndedSessionSaysWhy() {
        fake.set(app, "signOutReason", "Your session has ended (Invalid refresh token). Please sign in again.")
        const ended = createTemporaryObject(loginComp, testCase)
        const box = findChild(ended, "errorBox")
        verify(box.visible)
        compare(findChild(ended, "errLabel").text,
                "Your session has ended (Invalid refresh token). Please sign in again.")
        screen = ended
        typePhone("9876543210")
        mouseClick(el("sendBtn"))
        verify(!box.visible)
    }

    function test_errorsStayUntilTheNextAttempt() {
        typePhone("9876543210")
        auth.otpError("CAP challenge malformed (unexpected shape)")
        verify(el("errorBox").visible)
        compare(el("errLabel").text, "CAP challenge malformed (unexpected shape)")
        compare(screen.step, "phone")
        mouseClick(el("sendBtn"))
        compare(screen.errorText, "")
        verify(!el("errorBox").visible)

        toCodeStep()
        for (const ch of "111111")
            keyClick(ch)
        auth.loginError("<b>Invalid OTP</b>")
        compare(el("errLabel").text, "<b>Invalid OTP</b>")
        compare(el("errLabel").textFormat, Text.PlainText)
        compare(cellTexts(), "111111")
        compare(screen.step, "otp")

        mouseClick(el("changeBtn"))
        compare(screen.step, "phone")
        compare(screen.errorText, "")
        compare(el("phoneField").text, "9876543210")
        toCodeStep()
        compare(cellTexts(), "")
        verify(el("otp0").activeFocus)
    }

    // Typing, pasting or deleting in a field is no new attempt: the error
    // shown stays, on both steps, until Send or Verify is pressed.
    function test_errorStaysWhileTheAgentTypes() {
        typePhone("98765")
        auth.otpError("Too many requests")
        for (const ch of "43210")
            keyClick(ch)
        keyClick(Qt.Key_Backspace)
        compare(el("phoneField").text, "987654321")
        compare(screen.errorText, "Too many requests")
        verify(el("errorBox").visible)

        toCodeStep()
        auth.loginError("Invalid OTP")
        for (const ch of "123")
            keyClick(ch)
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_Backspace)
        compare(cellTexts(), "12")
        compare(screen.errorText, "Invalid OTP")
        verify(el("errorBox").visible)
        compare(el("errLabel").text, "Invalid OTP")
    }

    function test_busyLabelsAndDisabledButtons() {
        typePhone("9876543210")
        fake.set(auth, "busy", true)
        compare(el("sendBtn").text, "Sending OTP…")
        verify(!el("sendBtn").enabled)
        tryCompare(el("sendBtn").background, "opacity", 0.55)
        keyClick("1")                        // the field stays editable
        compare(el("phoneField").text, "98765432101")
        fake.set(auth, "busy", false)
        toCodeStep()
        for (const ch of "12345")
            keyClick(ch)
        fake.set(auth, "busy", true)
        compare(el("verifyBtn").text, "Verifying…")
        verify(!el("verifyBtn").enabled)
        verify(!el("changeBtn").enabled)
        keyClick("6")                        // the cells too
        compare(cellTexts(), "123456")
        verify(!el("verifyBtn").enabled)
        fake.set(auth, "busy", false)
        compare(el("verifyBtn").text, "Verify & Sign In")
        tryCompare(el("verifyBtn").background, "opacity", 1)
    }

    function test_pitchPanelFrom980() {
        testCase.width = 979
        verify(!el("pitch").visible)
        testCase.width = 980
        verify(el("pitch").visible)
    }
}
