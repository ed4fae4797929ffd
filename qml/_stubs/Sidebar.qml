import QtQuick
import QtQuick.Controls

Rectangle {
    id: rail
    property string currentView
    property bool overlayMode
    property bool pinned
    readonly property int fullWidth: 168
    readonly property int reservedWidth: 168
    signal navigate(string key)
    implicitWidth: fullWidth
    color: Theme.dark ? "#0B0C0F" : "#FFFFFF"
    Column {
        anchors.fill: parent
        anchors.topMargin: 66
        spacing: 4
        Repeater {
            model: [{ k: "dialer", label: qsTr("Dialer") }, { k: "contacts", label: qsTr("Contacts") },
                { k: "analytics", label: qsTr("Calls") }, { k: "settings", label: qsTr("Settings") }]
            delegate: Button {
                required property var modelData
                width: rail.width - 20
                x: 10
                text: modelData.label
                highlighted: rail.currentView === modelData.k
                onClicked: rail.navigate(modelData.k)
            }
        }
    }
}
