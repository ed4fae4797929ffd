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

        // Low in a short window the agent list takes the height left below
        // the trigger and scrolls: its last row can be reached, not cut off
        // by the window's edge.
        function test_agent_list_fits_the_window_data() {
            return [
                { tag: "room for all", y: 20, n: 4, scrolls: false },
                { tag: "low, long list", y: 360, n: 9, scrolls: true },
            ]
        }
        function test_agent_list_fits_the_window(d) {
            const agents = []
            for (let i = 0; i < d.n; ++i)
                agents.push({ id: "a" + i, name: "Agent " + i, purpose: "Purpose of agent " + i })
            fake.set(dialer, "agents", agents)
            const p = createTemporaryObject(agentComp, harness, { y: d.y })
            const popup = findChild(p, "agentPopup")
            const list = findChild(p, "agentList")
            mouseClick(findChild(p, "agentTrigger"))
            tryCompare(popup, "opened", true)
            waitForItemPolished(list)
            const bottom = list.mapToItem(null, 0, list.height).y
            verify(bottom <= harness.height, "the list ends at " + bottom + " of " + harness.height)
            compare(list.overflow, d.scrolls)
            list.positionViewAtEnd()
            waitForItemPolished(list)
            const last = list.itemAtIndex(d.n)
            verify(last, "last row")
            verify(last.mapToItem(list, 0, last.height).y <= list.height + 0.5)
        }
    }
}
