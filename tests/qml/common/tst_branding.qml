import QtQuick
import QtTest
import QuorbaDialer

// Branding holds exactly the brand description the module was built from
// (testBrand: that JSON file, read by the test runner), and Theme's accent
// follows it.
TestCase {
    name: "Branding"

    function test_matchesTheBuiltBrand() {
        for (const key of ["appName", "shortName", "wordmarkPrefix", "wordmarkAccent", "userFallback"])
            compare(Branding[key], testBrand[key], key)
        for (const key of ["brand", "brandDark", "brandLightDark", "brandLightLight"])
            verify(Qt.colorEqual(Branding[key], testBrand[key]), key + ": " + Branding[key])
        compare(Branding.brandRgbParts.length, 3)
        for (let i = 0; i < 3; ++i)
            fuzzyCompare(Branding.brandRgbParts[i], testBrand.brandRgbParts[i], 1e-9)
    }

    function test_defaultBrandValues() {
        if (testBrandName !== "quorbavinth")
            return
        compare(Branding.appName, "Quorbavinth Dialer")
        compare(Branding.wordmarkPrefix + Branding.wordmarkAccent, "QuorbaVinth")
        compare(Branding.userFallback, "Quorbavinth user")
        verify(Qt.colorEqual(Theme.brand, "#5B34D6"))
        verify(Qt.colorEqual(Theme.brandDark, "#4A28B8"))
        fuzzyCompare(Branding.brandRgbParts[0], 0.486, 1e-9)
        fuzzyCompare(Branding.brandRgbParts[1], 0.227, 1e-9)
        fuzzyCompare(Branding.brandRgbParts[2], 0.929, 1e-9)
    }
}
