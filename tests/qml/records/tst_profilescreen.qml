import QtQuick
import QtTest
import QuorbaDialer

// The profile page against the app fake: the initials and their fallbacks,
// the name, handle and role lines, the detail rows that hide when empty, the
// picture fetched only over https, the column's width, and Sign out.
TestCase {
    id: tc
    name: "ProfileScreen"
    width: 1000
    height: 1000
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        ProfileScreen {}
    }
    SignalSpy {
        id: signOutSpy
        signalName: "signOutRequested"
    }

    function init() {
        fake.reset()
        Theme.dark = false
        signOutSpy.clear()
    }

    function el(parent, name) {
        const o = findChild(parent, name)
        verify(o, "no " + name)
        return o
    }
    function makePage(w, h) {
        const page = createTemporaryObject(pageComponent, tc, { width: w || tc.width, height: h || tc.height })
        verify(page)
        signOutSpy.target = page
        waitForRendering(page)
        return page
    }
    function signedIn(values) {
        fake.update(app, values)
        app.loggedInChanged()
    }

    function test_initials_data() {
        return [
            { tag: "two words", name: "Asha Verma", phone: "+919876543210", initials: "AV" },
            { tag: "one word", name: "asha", phone: "+919876543210", initials: "A" },
            { tag: "blanks around, runs between", name: "  asha \t  verma ", phone: "", initials: "AV" },
            { tag: "first and last of three", name: "alpha beta gamma", phone: "", initials: "AG" },
            { tag: "beyond ASCII", name: "élodie ßtern", phone: "", initials: "ÉSS" },
            { tag: "no name: the phone's last two", name: "", phone: "+919876543210", initials: "10" },
            { tag: "blank name: the phone's last two", name: "   ", phone: "+919876543210", initials: "10" },
            { tag: "two-character phone", name: "", phone: "42", initials: "42" },
            { tag: "one-character phone", name: "", phone: "7", initials: "?" },
            { tag: "nothing", name: "", phone: "", initials: "?" },
        ]
    }
    function test_initials(data) {
        const page = makePage()
        signedIn({ userName: data.name, phone: data.phone })
        compare(page.initials(), data.initials)
        const shown = el(page, "initials")
        verify(shown.visible)
        compare(shown.text, data.initials, "the avatar follows the sign-in fields")
    }

    // Every line comes from the claims; an empty claim hides its line, and an
    // empty name falls back to the brand's user name (a blank one does not).
    function test_identityLines_data() {
        return [
            { tag: "all there", name: "Asha Verma", handle: "asha", role: "agent",
              nameLine: "Asha Verma", handleLine: "@asha", roleLine: "Agent" },
            { tag: "upper-case role kept", name: "A", handle: "", role: "ADMIN",
              nameLine: "A", handleLine: null, roleLine: "ADMIN" },
            { tag: "only the first letter raised", name: "A", handle: "", role: "team lead",
              nameLine: "A", handleLine: null, roleLine: "Team lead" },
            { tag: "no name", name: "", handle: "", role: "",
              nameLine: testBrand.userFallback, handleLine: null, roleLine: null },
            { tag: "blank name shown as it is", name: "   ", handle: "", role: "",
              nameLine: "   ", handleLine: null, roleLine: null },
        ]
    }
    function test_identityLines(data) {
        const page = makePage()
        signedIn({ userName: data.name, userHandle: data.handle, userRole: data.role })
        compare(el(page, "nameText").text, data.nameLine)
        compare(el(page, "handleText").visible, data.handleLine !== null)
        if (data.handleLine !== null)
            compare(el(page, "handleText").text, data.handleLine)
        compare(el(page, "rolePill").visible, data.roleLine !== null)
        if (data.roleLine !== null)
            compare(el(page, "roleTxt").text, data.roleLine)
    }

    function test_longTexts() {
        const page = makePage(500, 900)
        const longText = "x".repeat(200)
        signedIn({ userName: "Asha " + longText, userHandle: longText, userEmail: longText + "@example.com", userId: longText })
        waitForRendering(page)
        verify(el(page, "nameText").truncated)
        verify(el(el(page, "detailRow_Email"), "value").truncated)
        verify(el(el(page, "detailRow_User ID"), "value").truncated)
        const handle = el(page, "handleText")
        verify(!handle.truncated, "the handle is never cut")
        verify(handle.lineCount > 1)
        verify(handle.width <= el(page, "identityCard").width)
    }

    // The four rows in order, each only while its value is there; a hidden
    // row leaves no gap.
    function test_detailRows_data() {
        const all = { phone: "+919876543210", userEmail: "asha@example.com", userHandle: "asha", userId: "u-42" }
        function without(keys) {
            const v = {}
            for (const k in all)
                v[k] = keys.indexOf(k) >= 0 ? "" : all[k]
            return v
        }
        return [
            { tag: "all four", values: all, rows: ["Phone", "Email", "Username", "User ID"],
              texts: ["+919876543210", "asha@example.com", "asha", "u-42"] },
            { tag: "no email", values: without(["userEmail"]), rows: ["Phone", "Username", "User ID"],
              texts: ["+919876543210", "asha", "u-42"] },
            { tag: "only phone and id (unreadable token)", values: without(["userEmail", "userHandle"]),
              rows: ["Phone", "User ID"], texts: ["+919876543210", "u-42"] },
            { tag: "none", values: without(["phone", "userEmail", "userHandle", "userId"]), rows: [], texts: [] },
        ]
    }
    function test_detailRows(data) {
        const page = makePage()
        signedIn(data.values)
        waitForRendering(page)
        const labels = ["Phone", "Email", "Username", "User ID"]
        const shown = labels.map(l => el(page, "detailRow_" + l)).filter(r => r.visible)
        compare(shown.map(r => r.objectName.slice("detailRow_".length)), data.rows)
        compare(shown.map(r => el(r, "value").text), data.texts)
        for (let i = 0; i < shown.length; ++i) {
            compare(shown[i].height, 42)
            if (i > 0)
                compare(shown[i].y, shown[i - 1].y + 42 + 4, "no gap where a row hides")
        }
        // Caption (with its 6 px) plus the rows and their spacing; 28 px of card around.
        const detCol = el(page, "detCol")
        const caption = detCol.children[0]
        compare(detCol.implicitHeight, caption.implicitHeight + 6 + shown.length * (42 + 4))
        compare(el(page, "detailsCard").height, detCol.implicitHeight + 28)
    }

    // The picture is fetched only from an https address; any other address is
    // never handed to the image and the initials show instead. With an https
    // address the initials never show: while the picture loads the disc is
    // plain. (The harness serves https://avatar.test/*.png; other requests stay
    // pending.)
    function test_avatarOnlyOverHttps_data() {
        return [
            { tag: "none", url: "", fetched: false },
            { tag: "plain http", url: "http://avatar.test/me.png", fetched: false },
            { tag: "local file", url: "file:///etc/hostname", fetched: false },
            { tag: "resource", url: "qrc:/qt/qml/QuorbaDialer/assets/logo.png", fetched: false },
            { tag: "data", url: "data:image/png;base64,iVBORw0KGgo=", fetched: false },
            { tag: "scheme-relative", url: "//avatar.test/me.png", fetched: false },
            { tag: "blank before the scheme", url: " https://avatar.test/me.png", fetched: false },
            { tag: "https without a host", url: "https:///me.png", fetched: false },
            { tag: "https", url: "https://avatar.test/me.png", fetched: true, loads: true },
            { tag: "HTTPS in capitals", url: "HTTPS://avatar.test/me.png", fetched: true, loads: true },
            { tag: "https, still loading", url: "https://avatar.test/slow", fetched: true, loads: false },
        ]
    }
    function test_avatarOnlyOverHttps(data) {
        const page = makePage()
        signedIn({ userName: "Asha Verma", userAvatarUrl: data.url })
        const picture = el(page, "picture")
        const initials = el(page, "initials")
        compare(String(picture.source).toLowerCase(), data.fetched ? data.url.toLowerCase() : "")
        compare(initials.visible, !data.fetched)
        if (!data.fetched) {
            compare(picture.status, Image.Null)
            verify(!picture.visible)
            compare(initials.text, "AV")
        } else if (data.loads) {
            tryCompare(picture, "status", Image.Ready)
            verify(picture.visible)
            verify(picture.sourceSize.width <= 128, "decoded no larger than needed")
        } else {
            waitForRendering(page)
            compare(picture.status, Image.Loading)
            verify(!picture.visible, "neither picture nor initials while it loads")
        }
        // Signing out empties the address: the initials come back.
        signedIn({ userAvatarUrl: "" })
        verify(initials.visible)
        verify(!picture.visible)
    }

    // Never wider than 640 px and centred; while the content overflows, the
    // scroll bar keeps a 14 px gutter of its own.
    function test_columnWidth_data() {
        return [
            { tag: "wide page", w: 1000, h: 1000, overflow: false, width: 640 },
            { tag: "narrow page", w: 500, h: 1000, overflow: false, width: 500 - 56 },
            { tag: "short page", w: 500, h: 300, overflow: true, width: 500 - 56 - 14 },
        ]
    }
    function test_columnWidth(data) {
        const page = makePage(data.w, data.h)
        signedIn({ userName: "Asha Verma", phone: "+919876543210", userId: "u-42" })
        waitForRendering(page)
        const flick = el(page, "flick")
        const col = el(page, "col")
        compare(flick.overflow, data.overflow)
        compare(col.width, data.width)
        compare(col.x, Math.max(0, (flick.width - (data.overflow ? 14 : 0) - col.width) / 2))
        verify(col.x + col.width <= flick.width - (data.overflow ? 14 : 0))
    }

    function test_signOutOnlyAsks() {
        const page = makePage()
        signedIn({ userName: "Asha Verma", phone: "+919876543210" })
        fake.clearCalls()
        const btn = el(page, "signOutBtn")
        compare(btn.height, 48)
        mouseClick(btn)
        compare(signOutSpy.count, 1)
        compare(fake.calls(app), [], "the page itself signs nobody out")
        compare(fake.calls(updater), [])
    }
}
