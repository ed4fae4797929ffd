import QtQuick
import QtTest
import QuorbaDialer

// The sign-in screen against the fake `auth`: the phone step's rules, the six
// code cells (typing, Backspace, paste), what Verify sends, errors and the
// busy labels.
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
        testCase.width = 1100
        screen = createTemporaryObject(loginComp, testCase)
        verify(screen)
    }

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
    function toCodeStep() {
        auth.otpSent()
        compare(screen.step, "otp")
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
        mouseClick(el("verifyBtn"))
        compare(fake.args(auth, "verifyOtp"), ["+971501234567", ""])
    }

    function test_typingFillsTheCellsAndSendsNothing() {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of "123456")
            keyClick(ch)
        compare(cellTexts(), "123456")
        verify(el("otp5").activeFocus)
        keyClick("7")                        // a full last cell keeps its digit
        keyClick(Qt.Key_Return)              // Return sends nothing
        compare(el("otp5").text, "6")
        compare(fake.count(auth, "verifyOtp"), 0)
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

    function test_verifySendsWhatTheCellsHold_data() {
        return [
            { tag: "four cells", digits: "1234" },
            { tag: "none", digits: "" },
        ]
    }
    function test_verifySendsWhatTheCellsHold(data) {
        typePhone("9876543210")
        toCodeStep()
        for (const ch of data.digits)
            keyClick(ch)
        mouseClick(el("verifyBtn"))
        compare(fake.args(auth, "verifyOtp"), ["+919876543210", data.digits])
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
        fake.set(auth, "busy", true)
        compare(el("verifyBtn").text, "Verifying…")
        verify(!el("verifyBtn").enabled)
        verify(!el("changeBtn").enabled)
        el("otp0").forceActiveFocus()
        keyClick("4")                        // the cells too
        compare(el("otp0").text, "4")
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
