import QtQuick
import QtTest

// Not a tst_ file: run by its own ctest, which must fail, to show that a
// warning during a test fails it even though every check passes.
TestCase {
    name: "WarningFails"

    function test_aWarningFails() {
        console.warn("a stray warning")
        verify(true)
    }
}
