pragma Singleton
import QtQuick

// Stand-in until the design tokens land.
QtObject {
    property bool dark: true
    function toggle() { dark = !dark }
    readonly property color bg: dark ? "#08090A" : "#F7F8FA"
    readonly property color bgTop: dark ? "#0F1013" : "#FFFFFF"
    readonly property color surface: dark ? Qt.rgba(0.055, 0.059, 0.067, 0.78) : "#FFFFFF"
    readonly property color card: dark ? Qt.rgba(0.055, 0.059, 0.067, 0.78) : "#FFFFFF"
    readonly property color cardAlt: dark ? Qt.rgba(1, 1, 1, 0.055) : "#E8EAEE"
    readonly property color border: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.10)
    readonly property color borderHard: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color borderHover: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.20)
    readonly property color text: dark ? "#F7F8F8" : "#16171A"
    readonly property color textDim: dark ? "#8A8F98" : "#5C6169"
    readonly property color textFaint: dark ? "#62666D" : "#8A8F98"
    readonly property color brand: "#5B34D6"
    readonly property color brandDark: "#4A28B8"
    readonly property color brandLight: dark ? "#A855F7" : "#7C3AED"
    readonly property color brandSoft: Qt.rgba(0.486, 0.227, 0.929, dark ? 0.18 : 0.10)
    readonly property color green: dark ? "#3FB67A" : "#2D9762"
    readonly property color red: dark ? "#E5484D" : "#D13438"
    readonly property color amber: dark ? "#F1A33B" : "#C77A14"
    readonly property int radius: 12
    readonly property int radiusLg: 16
    readonly property int radiusXl: 20
    readonly property int pagePadV: 22
    readonly property int pagePadH: 28
    readonly property string fontUi: "SF Pro Text"
    readonly property int durFast: 120
    readonly property int dur: 220
    readonly property var easeCurve: [0.2, 0.7, 0.3, 1.0, 1.0, 1.0]
}
