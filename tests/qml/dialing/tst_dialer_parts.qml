import QtQuick
import QtTest
import QuorbaDialer

// The keypad and the two pickers of the dialer page, each on its own.
Item {
    id: harness
    width: 800
    height: 800

    property var events: []

    readonly property var twoLines: [{ id: "t1", name: "+91 80000 11111", service: "x", is_spam: false },
                                     { id: "t2", name: "+91 80000 22222", service: "x", is_spam: false }]
    readonly property var agents: [{ id: "a1", name: "Sales Desk", purpose: "leads" },
                                   { id: "a2", name: "support bot", purpose: "" },
                                   { id: "a3", name: "Desk Bot", purpose: "" },
                                   { id: "a4", purpose: "" }]

    Component {
        id: keypadComp
        Keypad {
            width: 400
            height: 300
            // What the tone service had been asked to play when the key reached the host.
            onPress: function(digit) { harness.events.push(digit + "@" + fake.count(dtmf, "play")) }
            onBackspace: harness.events.push("backspace")
        }
    }
    Component {
        id: tokenComp
        TokenPicker { width: 300; onTokenSelected: function(id) { harness.events.push(id) } }
    }
    Component {
        id: agentComp
        AgentPicker { width: 300; onAgentSelected: function(id, name) { harness.events.push(id + "/" + name) } }
    }

    TestCase {
        name: "DialerParts"
        when: windowShown

        function init() {
            fake.reset()
            fake.set(dialer, "loadingTokens", false)
            fake.set(dialer, "loadingAgents", false)
            harness.events = []
        }

        function test_keypad_plays_then_emits() {
            const k = createTemporaryObject(keypadComp, harness)
            const keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]
            const expected = []
            for (let i = 0; i < keys.length; ++i) {
                mouseClick(findChild(k, "key_" + keys[i]))
                expected.push(keys[i] + "@" + (i + 1))
            }
            compare(harness.events, expected)
            compare(fake.allArgs(dtmf, "play").map(function(a) { return a[0] }), keys)
        }

        function test_keypad_labels() {
            const k = createTemporaryObject(keypadComp, harness)
            compare(findChild(k, "key_0").subLabel, "+")
            compare(findChild(k, "key_2").subLabel, "ABC")
            compare(findChild(k, "key_7").subLabel, "PQRS")
            compare(findChild(k, "key_9").subLabel, "WXYZ")
            compare(findChild(k, "key_1").subLabel, "")
            compare(findChild(k, "key_*").subLabel, "")
        }

        function test_keypad_key_works_while_fading_in() {
            const k = createTemporaryObject(keypadComp, harness)
            const last = findChild(k, "key_#")
            verify(last.opacity < 1)
            mouseClick(last)
            compare(harness.events, ["#@1"])
            tryCompare(last, "opacity", 1)
        }

        function test_token_sync_data() {
            return [
                { tag: "id names a line", tokenId: "t2", index: 1, events: [], text: "+91 80000 22222" },
                { tag: "id names no line", tokenId: "zz", index: 0, events: ["t1"], text: "+91 80000 11111" },
                { tag: "empty id", tokenId: "", index: 0, events: ["t1"], text: "+91 80000 11111" },
            ]
        }
        function test_token_sync(d) {
            fake.set(dialer, "tokens", harness.twoLines)
            const p = createTemporaryObject(tokenComp, harness, { tokenId: d.tokenId })
            const combo = findChild(p, "tokenCombo")
            compare(combo.currentIndex, d.index)
            compare(combo.displayText, d.text)
            compare(harness.events, d.events)
            // The next change of the list syncs again: a lasting mismatch is reported again.
            fake.set(dialer, "loadingTokens", true)
            compare(harness.events, d.events.concat(d.events))
            compare(combo.currentIndex, d.index)
        }

        function test_token_follows_host_at_next_list_change() {
            fake.set(dialer, "tokens", harness.twoLines)
            const p = createTemporaryObject(tokenComp, harness, { tokenId: "t1" })
            const combo = findChild(p, "tokenCombo")
            p.tokenId = "t2"
            compare(combo.currentIndex, 0)
            fake.set(dialer, "loadingTokens", true)
            compare(combo.currentIndex, 1)
            compare(combo.displayText, "Loading…")
            verify(!combo.enabled)
            fake.set(dialer, "loadingTokens", false)
            compare(combo.displayText, "+91 80000 22222")
            verify(combo.enabled)
            compare(harness.events, [])
        }

        function test_token_empty_and_loading() {
            fake.set(dialer, "loadingTokens", true)
            const p = createTemporaryObject(tokenComp, harness, { tokenId: "t1" })
            const combo = findChild(p, "tokenCombo")
            compare(combo.displayText, "Loading…")
            verify(!combo.enabled)
            fake.set(dialer, "loadingTokens", false)
            compare(combo.displayText, "No numbers available")
            verify(!combo.enabled)
            compare(combo.currentIndex, -1)
            compare(harness.events, [])
        }

        function test_token_activation() {
            fake.set(dialer, "tokens", harness.twoLines.concat([{ id: "t2", name: "duplicate", service: "", is_spam: false }]))
            const p = createTemporaryObject(tokenComp, harness, { tokenId: "t2" })
            const combo = findChild(p, "tokenCombo")
            compare(combo.currentIndex, 1)
            mouseClick(combo)
            tryCompare(combo.popup, "opened", true)
            const rows = findChild(combo.popup.contentItem, "tokenRows")
            tryVerify(function() { return rows.itemAt(0) !== null })
            waitForRendering(p)
            mouseClick(rows.itemAt(0))
            tryCompare(combo.popup, "visible", false)
            compare(combo.currentIndex, 0)
            // The line already chosen is reported again.
            mouseClick(combo)
            tryCompare(combo.popup, "opened", true)
            tryVerify(function() { return rows.itemAt(0) !== null })
            waitForRendering(p)
            mouseClick(rows.itemAt(0))
            compare(harness.events, ["t1", "t1"])
        }

        // The open list's rows stand in the item tree (the order a screen
        // reader reads them in) as they are drawn, top to bottom, whichever
        // line is chosen; the keys' row is marked and the chosen line stays
        // chosen.
        function test_token_rows_in_drawn_order_data() {
            return [{ tag: "first chosen", id: "t1" }, { tag: "middle chosen", id: "t2" },
                    { tag: "last chosen", id: "t3" }]
        }
        function test_token_rows_in_drawn_order(d) {
            const lines = [{ id: "t1", name: "+91 80 0000 0001", service: "", is_spam: false },
                           { id: "t2", name: "+91 80 0000 0002", service: "", is_spam: false },
                           { id: "t3", name: "+91 80 0000 0003", service: "", is_spam: false }]
            fake.set(dialer, "tokens", lines)
            const p = createTemporaryObject(tokenComp, harness, { tokenId: d.id })
            const combo = findChild(p, "tokenCombo")
            mouseClick(combo)
            tryCompare(combo.popup, "opened", true)
            waitForRendering(p)
            const names = lines.map(function (l) { return l.name })
            const rows = []
            const walk = function (item) {
                for (let i = 0; i < item.children.length; ++i) {
                    const c = item.children[i]
                    if (c.visible && c.highlighted !== undefined && names.indexOf(c.text) >= 0)
                        rows.push(c)
                    walk(c)
                }
            }
            walk(combo.popup.contentItem)
            compare(rows.map(function (r) { return r.text }), names, "in the tree as in the list")
            for (let i = 1; i < rows.length; ++i)
                verify(rows[i].mapToItem(null, 0, 0).y > rows[i - 1].mapToItem(null, 0, 0).y, "drawn top to bottom")
            compare(rows.map(function (r) { return r.highlighted }), lines.map(function (l) { return l.id === d.id }))
            keyClick(Qt.Key_Escape)
            tryCompare(combo.popup, "visible", false)
            compare(combo.currentIndex, lines.findIndex(function (l) { return l.id === d.id }))
        }

        // In a list longer than the drop-down shows, the row the keys move
        // to is whole in sight after every key, row by row down to the last
        // line and back to the first, from whichever line the list opens on
        // (a row half past either edge counts as out of sight).
        function test_token_keys_row_in_sight_data() {
            return [{ tag: "opened on the first line", chosen: 0 }, { tag: "opened on a middle line", chosen: 6 },
                    { tag: "opened on the last line", chosen: 11 }]
        }
        function test_token_keys_row_in_sight(d) {
            const lines = []
            for (let i = 0; i < 12; ++i)
                lines.push({ id: "t" + i, name: "+91 80 0000 00" + (10 + i), service: "", is_spam: false })
            fake.set(dialer, "tokens", lines)
            const p = createTemporaryObject(tokenComp, harness, { tokenId: "t" + d.chosen })
            const combo = findChild(p, "tokenCombo")
            mouseClick(combo)
            tryCompare(combo.popup, "opened", true)
            waitForRendering(p)
            const list = combo.popup.contentItem
            const rows = findChild(list, "tokenRows")
            verify(list.contentHeight > list.height, "longer than it shows")
            // Rows that do not fit a whole number of times into the list:
            // some row always stands half past an edge.
            verify(list.height % rows.itemAt(0).height > 1, "a row cut by an edge")
            const checkInSight = function (where) {
                const index = combo.highlightedIndex
                const row = rows.itemAt(index)
                const y = row.mapToItem(list, 0, 0).y
                verify(y >= -0.5 && y + row.height <= list.height + 0.5,
                       where + ": the keys' row " + index + " whole in sight (top " + y + ", bottom "
                       + (y + row.height) + " of " + list.height + ")")
                verify(row.highlighted, where + ": the keys' row marked")
            }
            compare(combo.highlightedIndex, d.chosen)
            checkInSight("opened")
            for (let i = d.chosen + 1; i < lines.length; ++i) {
                keyClick(Qt.Key_Down)
                compare(combo.highlightedIndex, i)
                checkInSight("down to " + i)
            }
            for (let i = lines.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Up)
                compare(combo.highlightedIndex, i)
                checkInSight("up to " + i)
            }
            keyClick(Qt.Key_Escape)
        }

        function rowNames(p) {
            return findChild(p, "agentList").model.map(function(r) { return r.name === undefined ? "" : r.name })
        }

        function test_agent_filter_data() {
            return [
                { tag: "no query", q: "", names: ["All Agents", "Sales Desk", "support bot", "Desk Bot", ""] },
                { tag: "capitals find small letters", q: "SUPPORT", names: ["All Agents", "support bot"] },
                { tag: "either case", q: "desk", names: ["All Agents", "Sales Desk", "Desk Bot"] },
                { tag: "leading space is part of the query", q: " desk", names: ["All Agents", "Sales Desk"] },
                { tag: "trailing space is part of the query", q: "desk ", names: ["All Agents", "Desk Bot"] },
                { tag: "no match", q: "zzz", names: ["All Agents"] },
                { tag: "purpose not searched", q: "leads", names: ["All Agents"] },
                { tag: "all agents not filtered", q: "all", names: ["All Agents"] },
            ]
        }
        function test_agent_filter(d) {
            fake.set(dialer, "agents", harness.agents)
            const p = createTemporaryObject(agentComp, harness)
            findChild(p, "agentSearch").text = d.q
            compare(rowNames(p), d.names)
        }

        function test_agent_filter_empty_list() {
            const p = createTemporaryObject(agentComp, harness)
            compare(rowNames(p), ["All Agents"])
        }

        function test_agent_pick_and_popup() {
            fake.set(dialer, "agents", harness.agents)
            const p = createTemporaryObject(agentComp, harness)
            const trigger = findChild(p, "agentTrigger")
            const popup = findChild(p, "agentPopup")
            const search = findChild(p, "agentSearch")
            const list = findChild(p, "agentList")
            compare(findChild(p, "agentTriggerText").text, "All Agents")

            mouseClick(trigger)
            tryCompare(popup, "opened", true)
            search.text = "sup"
            tryCompare(list, "count", 2)
            tryVerify(function() { return list.itemAtIndex(1) !== null })
            mouseClick(list.itemAtIndex(1))
            compare(harness.events, ["a2/support bot"])
            compare(p.agentId, "a2")
            compare(p.agentName, "support bot")
            compare(findChild(p, "agentTriggerText").text, "support bot")
            tryCompare(popup, "visible", false)
            compare(search.text, "")

            // Closing by the trigger keeps the query; only a pick clears it.
            mouseClick(trigger)
            tryCompare(popup, "opened", true)
            search.text = "sal"
            mouseClick(trigger)
            tryCompare(popup, "visible", false)
            mouseClick(trigger)
            tryCompare(popup, "opened", true)
            compare(search.text, "sal")

            // "All Agents" stands for no agent.
            tryVerify(function() { return list.itemAtIndex(0) !== null })
            mouseClick(list.itemAtIndex(0))
            compare(harness.events, ["a2/support bot", "/All Agents"])
            compare(p.agentId, "")
            compare(p.agentName, "All Agents")
        }

        // Every row keeps its lines inside its padding, the last row's
        // purpose too: its letters that reach below the line ("p", "y") are
        // not cut off by the row or by the end of the list.
        function test_agent_rows_show_their_lines_whole() {
            // A dash and an ellipsis drawn from another font make a taller line.
            fake.set(dialer, "agents", [{ id: "a1", name: "Priya – Sales qualifier", purpose: "Qualifies inbound leads" },
                                        { id: "a2", name: "Renewals desk", purpose: "" },
                                        { id: "a3", name: "Collections reminder with a rather long name for the row",
                                          purpose: "Payment reminders" }])
            const p = createTemporaryObject(agentComp, harness)
            mouseClick(findChild(p, "agentTrigger"))
            tryCompare(findChild(p, "agentPopup"), "opened", true)
            const list = findChild(p, "agentList")
            tryVerify(function() { return list.itemAtIndex(3) !== null })
            verify(!list.overflow)
            for (let i = 0; i < 4; ++i) {
                const row = list.itemAtIndex(i)
                for (const name of ["agentRowName", "agentRowPurpose"]) {
                    const t = findChild(row, name)
                    if (!t.visible)
                        continue
                    const top = t.mapToItem(row, 0, 0).y
                    const bottom = t.mapToItem(row, 0, t.contentHeight).y
                    verify(top >= row.topPadding && bottom <= row.height - row.bottomPadding,
                           "row " + i + " " + name + ": " + top + ".." + bottom + " in " + row.height)
                    verify(t.mapToItem(list, 0, t.contentHeight).y <= list.height, "row " + i + " " + name + " within the list")
                }
            }
        }

        function test_agent_trigger_while_loading() {
            fake.set(dialer, "loadingAgents", true)
            const p = createTemporaryObject(agentComp, harness, { agentName: "Sales Desk" })
            compare(findChild(p, "agentTriggerText").text, "Loading…")
            fake.set(dialer, "loadingAgents", false)
            compare(findChild(p, "agentTriggerText").text, "Sales Desk")
        }
    }
}
