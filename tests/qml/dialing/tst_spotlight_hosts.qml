import QtQuick
import QtTest
import QuorbaDialer

// The pointer spotlight of the dialer page's keys and pickers: as large as
// the control's background, and lit while the pointer is over the control.
Item {
    id: harness
    width: 800
    height: 600

    Component { id: keypadComp; Keypad { width: 400; height: 300 } }
    Component { id: tokenComp; TokenPicker { width: 300 } }
    Component { id: agentComp; AgentPicker { width: 300 } }

    TestCase {
        name: "SpotlightHosts"
        when: windowShown

        function init() {
            fake.reset()
            fake.update(dialer, { loadingTokens: false, loadingAgents: false,
                                  tokens: [{ id: "t1", name: "+91 80000 11111", service: "x", is_spam: false }] })
        }

        function test_spotlight_fills_its_control_data() {
            return [
                { tag: "keypad key", comp: keypadComp, control: "key_5", spot: "spotlight" },
                { tag: "from number", comp: tokenComp, control: "tokenCombo", spot: "tokenSpotlight" },
                { tag: "agent trigger", comp: agentComp, control: "agentTrigger", spot: "agentSpotlight" },
            ]
        }
        function test_spotlight_fills_its_control(d) {
            const host = createTemporaryObject(d.comp, harness)
            const control = findChild(host, d.control)
            verify(control, "no " + d.control)
            waitForItemPolished(host)
            // Keys are found by their own spotlight: every key has one.
            const spot = findChild(control, d.spot)
            verify(spot, "no " + d.spot)
            const bg = control.background
            verify(bg.width > 40 && bg.height > 40, bg.width + " x " + bg.height)
            compare(spot.width, bg.width)
            compare(spot.height, bg.height)
            compare(spot.mapToItem(bg, 0, 0).x, 0)
            compare(spot.mapToItem(bg, 0, 0).y, 0)

            verify(!spot.hovered)
            mouseMove(control, control.width / 3, control.height / 2)
            tryVerify(function() { return spot.hovered })
            compare(Math.round(spot.cx), Math.round(control.width / 3 - bg.mapToItem(control, 0, 0).x))
            mouseMove(harness, harness.width - 5, harness.height - 5)
            tryVerify(function() { return !spot.hovered })
        }
    }
}
