import QtQuick
import QtTest
import QuorbaDialer

TestCase {
    name: "Theme"

    function init() {
        fake.reset()
        Theme.dark = false
    }

    function cleanup() {
        Theme.dark = false
    }

    // token, dark value, light value
    function test_modeColours_data() {
        return [
            { tag: "bg", token: "bg", dark: "#08090A", light: "#F7F8FA" },
            { tag: "bgTop", token: "bgTop", dark: "#0F1013", light: "#FFFFFF" },
            { tag: "surface", token: "surface", dark: Qt.rgba(0.055, 0.059, 0.067, 0.78), light: "#FFFFFF" },
            { tag: "surfaceHi", token: "surfaceHi", dark: Qt.rgba(0.063, 0.067, 0.075, 0.86), light: "#FFFFFF" },
            { tag: "surfaceDeep", token: "surfaceDeep", dark: Qt.rgba(0.039, 0.043, 0.051, 0.74), light: "#F2F3F6" },
            { tag: "surfaceHover", token: "surfaceHover", dark: Qt.rgba(1, 1, 1, 0.055), light: Qt.rgba(0, 0, 0, 0.04) },
            { tag: "surfaceSubtle", token: "surfaceSubtle", dark: Qt.rgba(1, 1, 1, 0.018), light: Qt.rgba(0, 0, 0, 0.015) },
            { tag: "card", token: "card", dark: Qt.rgba(0.055, 0.059, 0.067, 0.78), light: "#FFFFFF" },
            { tag: "cardInput", token: "cardInput", dark: Qt.rgba(1, 1, 1, 0.025), light: "#F2F3F6" },
            { tag: "cardAlt", token: "cardAlt", dark: Qt.rgba(1, 1, 1, 0.055), light: "#E8EAEE" },
            { tag: "border", token: "border", dark: Qt.rgba(1, 1, 1, 0.08), light: Qt.rgba(0, 0, 0, 0.10) },
            { tag: "borderHard", token: "borderHard", dark: Qt.rgba(1, 1, 1, 0.08), light: Qt.rgba(0, 0, 0, 0.12) },
            { tag: "borderSoft", token: "borderSoft", dark: Qt.rgba(1, 1, 1, 0.06), light: Qt.rgba(0, 0, 0, 0.07) },
            { tag: "borderHover", token: "borderHover", dark: Qt.rgba(1, 1, 1, 0.16), light: Qt.rgba(0, 0, 0, 0.20) },
            { tag: "buttonBorder", token: "buttonBorder", dark: Qt.rgba(1, 1, 1, 0.10), light: Qt.rgba(0, 0, 0, 0.14) },
            { tag: "buttonBorderHi", token: "buttonBorderHi", dark: Qt.rgba(1, 1, 1, 0.20), light: Qt.rgba(0, 0, 0, 0.24) },
            { tag: "buttonGloss", token: "buttonGloss", dark: Qt.rgba(1, 1, 1, 0.14), light: Qt.rgba(1, 1, 1, 0.60) },
            { tag: "text", token: "text", dark: "#F7F8F8", light: "#16171A" },
            { tag: "textDim", token: "textDim", dark: "#8A8F98", light: "#5C6169" },
            { tag: "textFaint", token: "textFaint", dark: "#62666D", light: "#8A8F98" },
            { tag: "brand", token: "brand", dark: "#5B34D6", light: "#5B34D6" },
            { tag: "brandDark", token: "brandDark", dark: "#4A28B8", light: "#4A28B8" },
            { tag: "brandLight", token: "brandLight", dark: "#A855F7", light: "#7C3AED" },
            { tag: "brandSoft", token: "brandSoft", dark: Qt.rgba(0.486, 0.227, 0.929, 0.18), light: Qt.rgba(0.486, 0.227, 0.929, 0.10) },
            { tag: "brandGlow", token: "brandGlow", dark: Qt.rgba(0.486, 0.227, 0.929, 0.45), light: Qt.rgba(0.486, 0.227, 0.929, 0.45) },
            { tag: "green", token: "green", dark: "#3FB67A", light: "#2D9762" },
            { tag: "greenDark", token: "greenDark", dark: "#2D9762", light: "#258052" },
            { tag: "red", token: "red", dark: "#E5484D", light: "#D13438" },
            { tag: "amber", token: "amber", dark: "#F1A33B", light: "#C77A14" },
            { tag: "emerald", token: "emerald", dark: "#3FB67A", light: "#2D9762" },
        ]
    }

    function test_modeColours(row) {
        verify(!Theme.dark, "the interface starts light")
        verify(Qt.colorEqual(Theme[row.token], row.light), row.token + " light: " + Theme[row.token])
        Theme.toggle()
        verify(Theme.dark)
        verify(Qt.colorEqual(Theme[row.token], row.dark), row.token + " dark: " + Theme[row.token])
        Theme.toggle()
        verify(Qt.colorEqual(Theme[row.token], row.light), row.token + " light again: " + Theme[row.token])
    }

    function test_modeIndependentTokens() {
        const expected = {
            radius: 12, radiusLg: 16, radiusXl: 20, radiusPill: 999, pagePadV: 22, pagePadH: 28,
            fontUi: "SF Pro Text", fontMono: "SF Mono",
            durFast: 120, dur: 220, durSlow: 450, stagger: 28
        }
        for (const dark of [false, true]) {
            Theme.dark = dark
            for (const key in expected)
                compare(Theme[key], expected[key], key + (dark ? " (dark)" : " (light)"))
            compare(Theme.easeCurve.length, 6)
            const curve = [0.2, 0.7, 0.3, 1.0, 1.0, 1.0]
            for (let i = 0; i < 6; ++i)
                fuzzyCompare(Theme.easeCurve[i], curve[i], 1e-9)
        }
    }

    function test_coincidencesHoldAfterToggle() {
        for (let i = 0; i < 3; ++i) {
            verify(Qt.colorEqual(Theme.card, Theme.surface))
            verify(Qt.colorEqual(Theme.emerald, Theme.green))
            Theme.toggle()
        }
    }

    function test_writingTheSameModeChangesNothing() {
        let changes = 0
        const count = function() { ++changes }
        Theme.bgChanged.connect(count)
        Theme.dark = false
        compare(changes, 0)
        Theme.dark = true
        compare(changes, 1)
        Theme.bgChanged.disconnect(count)
    }

    function test_accentComesFromBranding() {
        for (const dark of [false, true]) {
            Theme.dark = dark
            verify(Qt.colorEqual(Theme.brand, Branding.brand))
            verify(Qt.colorEqual(Theme.brandDark, Branding.brandDark))
            verify(Qt.colorEqual(Theme.brandLight, dark ? Branding.brandLightDark : Branding.brandLightLight))
            const p = Branding.brandRgbParts
            verify(Qt.colorEqual(Theme.brandGlow, Qt.rgba(p[0], p[1], p[2], 0.45)))
        }
    }
}
