import QtQuick
import QtQuick.Controls

Button {
    property string mode
    property bool updating
    signal pick(string mode)
    text: mode
    onClicked: pick(mode === "available" ? "away" : "available")
}
