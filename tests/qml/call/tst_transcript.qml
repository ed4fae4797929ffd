import QtQuick
import QtTest
import QuorbaDialer

Item {
    id: harness
    width: 800
    height: 600

    Component { id: comp; TranscriptView { width: 428; height: 300 } }   // a list 400 wide

    TestCase {
        name: "TranscriptView"
        when: windowShown

        function init() { fake.reset() }
        function cleanup() { Theme.dark = false }
        function line(text, agent, interim) {
            return { speaker: agent ? "Asha" : "Caller", text: text, agent: agent, interim: interim }
        }
        function make(props) {
            const v = createTemporaryObject(comp, harness, props || {})
            return { view: v, chat: findChild(v, "chat") }
        }
        function row(t, i) {
            waitForItemPolished(t.chat)          // rows are made when the list lays out
            return t.chat.itemAtIndex(i)
        }
        function part(t, i, name) { return findChild(row(t, i), name) }

        function test_sides() {
            Theme.dark = true
            fake.set(call, "transcript", [line("Hello, who is this?", false, false), line("Asha from Quorbavinth", true, false)])
            const t = make()
            compare(t.chat.count, 2)

            const caller = part(t, 0, "bubble"), agent = part(t, 1, "bubble")
            compare(caller.x, 0)
            compare(agent.x + agent.width, row(t, 1).width)
            verify(!caller.mine)
            verify(agent.mine)
            verify(agent.useGradient)
            verify(!caller.useGradient)
            compare(String(caller.color), String(Theme.surface))
            compare(part(t, 0, "label").color, Theme.text)
            compare(String(part(t, 1, "label").color), "#ffffff")

            const cs = part(t, 0, "speaker"), as = part(t, 1, "speaker")
            compare(cs.text, "Caller")
            compare(cs.x, 8)
            compare(String(cs.color), "#6ee7b7")
            verify(Qt.colorEqual(caller.borderColor, Qt.rgba(1, 1, 1, 0.06)))
            Theme.dark = false                          // mint and white hairlines vanish on light cards
            verify(Qt.colorEqual(cs.color, Theme.green))
            verify(Qt.colorEqual(caller.borderColor, Qt.rgba(0, 0, 0, 0.06)))
            compare(as.x + as.width, row(t, 1).width - 8)
            compare(as.color, Theme.brandLight)
        }

        // Each line reads as who said what; the list is a stop once it has
        // lines, Up and Down scroll it and End goes back to the newest line.
        function test_keyboard_and_names() {
            const lines = []
            for (let i = 0; i < 30; ++i)
                lines.push(line("Line " + i, i % 2 === 1, false))
            lines.push(line("Still talking", true, true))
            const t = make()
            verify(!t.chat.activeFocusOnTab, "no stop while empty")
            fake.set(call, "transcript", lines)
            verify(t.chat.activeFocusOnTab)
            compare(t.chat.Accessible.name, "Transcript")
            compare(row(t, 0).Accessible.name, "Caller: Line 0")
            compare(row(t, 30).Accessible.name, "Asha: Still talking (still being recognised)")
            t.chat.forceActiveFocus(Qt.TabFocusReason)
            tryVerify(function() { return t.chat.atYEnd })
            const end = t.chat.contentY
            keyClick(Qt.Key_Up)
            compare(t.chat.contentY, end - 40)
            verify(!t.chat.followEnd, "scrolled back, it stops following the end")
            keyClick(Qt.Key_Down)
            compare(t.chat.contentY, end)
            keyClick(Qt.Key_Down)
            compare(t.chat.contentY, end, "not beyond the end")
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_End)
            verify(t.chat.followEnd)
            tryVerify(function() { return t.chat.atYEnd })
        }

        // Only the boolean true marks a line as still being recognised.
        function test_interim_only_for_true_data() {
            return [
                { tag: "true", interim: true, dim: true },
                { tag: "false", interim: false, dim: false },
                { tag: "string true", interim: "true", dim: false },
                { tag: "one", interim: 1, dim: false },
                { tag: "missing", interim: undefined, dim: false },
            ]
        }
        function test_interim_only_for_true(d) {
            fake.set(call, "transcript", [line("I would like", true, d.interim)])
            const t = make()
            const label = part(t, 0, "label")
            compare(part(t, 0, "bubble").opacity, d.dim ? 0.55 : 1)
            compare(label.font.italic, d.dim)
            compare(label.text, d.dim ? "I would like …" : "I would like")
        }

        function test_final_line_replaces_interim_in_place() {
            fake.set(call, "transcript", [line("Hello", false, false), line("I would", true, true)])
            const t = make()
            const r = row(t, 1)
            fake.set(call, "transcript", [line("Hello", false, false), line("I would like a refund", true, false)])
            compare(t.chat.count, 2)
            compare(row(t, 1), r)
            compare(part(t, 1, "label").text, "I would like a refund")
            compare(part(t, 1, "bubble").opacity, 1)
            fake.set(call, "transcript", [])
            compare(t.chat.count, 0)
        }

        // 0.74 of the list's width, at most 460; short lines keep their width.
        function test_wrap_width_data() {
            return [
                { tag: "400 wide", width: 428, limit: 296 },
                { tag: "700 wide", width: 728, limit: 460 },
            ]
        }
        function test_wrap_width(d) {
            const longText = "Could you please tell me when the replacement part will be shipped to my address in Pune"
            const word = "Supercalifragilisticexpialidocious".repeat(4)
            fake.set(call, "transcript", [line(longText, false, false), line("Yes", true, false), line(word, false, false)])
            const t = make({ width: d.width })
            compare(t.chat.width, d.width - 28)

            const wrapped = part(t, 0, "label")
            compare(wrapped.width, d.limit)
            verify(wrapped.lineCount > 1)
            compare(part(t, 0, "bubble").width, d.limit + 26)

            const shortLabel = part(t, 1, "label")
            verify(shortLabel.width < 100)
            compare(part(t, 1, "bubble").width, shortLabel.width + 26)
            compare(part(t, 1, "bubble").height, shortLabel.height + 18)

            const broken = part(t, 2, "label")   // one word wider than the limit breaks inside
            compare(broken.width, d.limit)
            verify(broken.lineCount > 1)
        }

        function test_stays_at_the_end() {
            const list = []
            for (let i = 0; i < 30; ++i)
                list.push(line("Line number " + i, i % 2 === 1, false))
            fake.set(call, "transcript", list)
            const t = make()
            waitForItemPolished(t.chat)
            verify(t.chat.overflow, "contentHeight " + t.chat.contentHeight + " height " + t.chat.height)
            tryVerify(function() { return t.chat.atYEnd })
            compare(row(t, 29).width, t.chat.width - 14)   // room for the scroll bar

            // A new line brings the end back into view.
            t.chat.positionViewAtBeginning()
            verify(!t.chat.atYEnd)
            list.push(line("Are you still there?", false, true))
            fake.set(call, "transcript", list.slice())
            tryVerify(function() { return t.chat.atYEnd })

            // So does a change that keeps the count: the interim line growing.
            t.chat.positionViewAtBeginning()
            list[30] = line("Are you still there? I can hardly hear you now, the line keeps breaking up and "
                            + "I would like to finish this before the office closes", false, false)
            fake.set(call, "transcript", list.slice())
            compare(t.chat.count, 31)
            tryVerify(function() { return t.chat.atYEnd })
        }

        function test_rows_use_full_width_when_they_fit() {
            fake.set(call, "transcript", [line("Hi", true, false)])
            const t = make()
            verify(!t.chat.overflow)
            compare(row(t, 0).width, t.chat.width)
        }

        function test_empty_texts_data() {
            return [
                { tag: "live", live: true, text: "Listening… transcript appears here in real time" },
                { tag: "not live", live: false, text: "Transcript will appear here" },
            ]
        }
        function test_empty_texts(d) {
            const t = make({ live: d.live })
            const empty = findChild(t.view, "emptyState")
            verify(empty.visible)
            compare(findChild(t.view, "emptyText").text, d.text)
            fake.set(call, "transcript", [line("Hello", false, false)])
            tryVerify(function() { return !empty.visible })
        }

        // A server's text is shown as it is, never as markup.
        function test_plain_text() {
            fake.set(call, "transcript", [{ speaker: "<b>X</b>", text: "<i>hi</i> &amp;", agent: false, interim: false }])
            const t = make()
            compare(part(t, 0, "label").textFormat, Text.PlainText)
            compare(part(t, 0, "speaker").textFormat, Text.PlainText)
            compare(part(t, 0, "label").text, "<i>hi</i> &amp;")
        }

        // The newest line grows in place (interim to a longer final text):
        // its whole bubble stays in view, not only the top of it.
        function test_growing_line_stays_whole_in_view() {
            const list = []
            for (let i = 0; i < 20; ++i)
                list.push(line("Line number " + i, i % 2 === 1, false))
            list.push(line("I was", false, true))
            fake.set(call, "transcript", list)
            const t = make()
            tryVerify(function() { return t.chat.atYEnd })
            const grown = list.slice()
            grown[20] = line("I was calling about the order I placed last week, the one with the "
                             + "replacement parts for the pump, because nobody has told me when it ships "
                             + "and the site still says it is being processed", false, false)
            fake.set(call, "transcript", grown)
            const bubble = part(t, 20, "bubble")
            verify(bubble.height > 80, "bubble " + bubble.height)
            tryVerify(function() {
                const bottom = bubble.mapToItem(t.chat, 0, bubble.height).y
                return bottom <= t.chat.height + 0.5 && bottom > t.chat.height - 30
            }, 2000, "bubble bottom " + bubble.mapToItem(t.chat, 0, bubble.height).y + " view " + t.chat.height)
        }
    }
}
