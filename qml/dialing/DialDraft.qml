pragma Singleton
import QtQuick

// The next call as the agent has set it up on the dialer page: number, caller
// line, call mode and agent. The page is destroyed and made afresh whenever
// dialling pauses (an availability answer that stops allowing it, then
// allows it again; a session renewal keeps the page); the new page takes
// these values back instead of the saved choices, so such a pause never
// swaps what the agent typed for the last called number. The main window
// forgets the draft when a call starts and at sign-out, so the page after a
// call restores the saved choices.
QtObject {
    id: draft

    // True once the page has changed anything since the last call.
    property bool held: false
    property string number: ""
    property string tokenId: ""
    property string agentMode: "manual"
    property string agentId: ""
    property string agentName: "All Agents"

    function keep(number, tokenId, agentMode, agentId, agentName) {
        draft.number = number
        draft.tokenId = tokenId
        draft.agentMode = agentMode
        draft.agentId = agentId
        draft.agentName = agentName
        draft.held = true
    }

    function forget() {
        draft.held = false
        draft.number = ""
        draft.tokenId = ""
        draft.agentMode = "manual"
        draft.agentId = ""
        draft.agentName = "All Agents"
    }
}
