pragma Singleton
import QtQuick

// Design tokens of the whole interface. Every mode-dependent colour resolves
// through `dark`, so flipping it re-themes every screen at once.
QtObject {
    id: theme

    property bool dark: false

    function toggle() {
        dark = !dark
    }

    // Surfaces
    readonly property color bg: dark ? "#08090A" : "#F7F8FA"
    readonly property color bgTop: dark ? "#0F1013" : "#FFFFFF"
    readonly property color surface: dark ? Qt.rgba(0.055, 0.059, 0.067, 0.78) : "#FFFFFF"
    readonly property color surfaceHi: dark ? Qt.rgba(0.063, 0.067, 0.075, 0.86) : "#FFFFFF"
    readonly property color surfaceDeep: dark ? Qt.rgba(0.039, 0.043, 0.051, 0.74) : "#F2F3F6"
    readonly property color surfaceHover: dark ? Qt.rgba(1, 1, 1, 0.055) : Qt.rgba(0, 0, 0, 0.04)
    readonly property color surfaceSubtle: dark ? Qt.rgba(1, 1, 1, 0.018) : Qt.rgba(0, 0, 0, 0.015)
    readonly property color card: dark ? Qt.rgba(0.055, 0.059, 0.067, 0.78) : "#FFFFFF"
    readonly property color cardInput: dark ? Qt.rgba(1, 1, 1, 0.025) : "#F2F3F6"
    readonly property color cardAlt: dark ? Qt.rgba(1, 1, 1, 0.055) : "#E8EAEE"

    // Borders (hairlines)
    readonly property color border: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.10)
    readonly property color borderHard: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color borderSoft: dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.07)
    readonly property color borderHover: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.20)
    readonly property color buttonBorder: dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.14)
    readonly property color buttonBorderHi: dark ? Qt.rgba(1, 1, 1, 0.20) : Qt.rgba(0, 0, 0, 0.24)
    readonly property color buttonGloss: dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.60)

    // Text
    readonly property color text: dark ? "#F7F8F8" : "#16171A"
    readonly property color textDim: dark ? "#8A8F98" : "#5C6169"
    readonly property color textFaint: dark ? "#62666D" : "#8A8F98"

    // Accent, from the brand
    readonly property color brand: Branding.brand
    readonly property color brandDark: Branding.brandDark
    readonly property color brandLight: dark ? Branding.brandLightDark : Branding.brandLightLight
    readonly property color brandSoft: Qt.rgba(Branding.brandRgbParts[0], Branding.brandRgbParts[1],
                                               Branding.brandRgbParts[2], dark ? 0.18 : 0.10)
    readonly property color brandGlow: Qt.rgba(Branding.brandRgbParts[0], Branding.brandRgbParts[1],
                                               Branding.brandRgbParts[2], 0.45)

    // Status
    readonly property color green: dark ? "#3FB67A" : "#2D9762"
    readonly property color greenDark: dark ? "#2D9762" : "#258052"
    readonly property color red: dark ? "#E5484D" : "#D13438"
    readonly property color amber: dark ? "#F1A33B" : "#C77A14"
    readonly property color emerald: dark ? "#3FB67A" : "#2D9762"

    // Geometry
    readonly property int radius: 12
    readonly property int radiusLg: 16
    readonly property int radiusXl: 20
    readonly property int radiusPill: 999
    readonly property int pagePadV: 22
    readonly property int pagePadH: 28

    // Typography
    readonly property string fontUi: "SF Pro Text"
    readonly property string fontMono: "SF Mono"

    // Motion
    readonly property int durFast: 120
    readonly property int dur: 220
    readonly property int durSlow: 450
    readonly property int stagger: 28
    readonly property var easeCurve: [0.2, 0.7, 0.3, 1.0, 1.0, 1.0]
}
