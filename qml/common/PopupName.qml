import QtQuick

// The name a popup has in the accessibility tree. A popup is not an item, so
// it cannot carry `Accessible` itself; its visual item can, and without this
// it reads as an unnamed dialog (its role, which the toolkit gives it and a
// screen reader keeps from its first look). Declare it inside the popup, or
// beside it, with `popup` set to it.
QtObject {
    id: namer

    // A Popup (of any style).
    property var popup: null
    property string name: ""

    function apply() {
        const item = popup && popup.contentItem ? popup.contentItem.parent : null
        if (item)
            item.Accessible.name = name
    }

    onNameChanged: apply()
    onPopupChanged: apply()
    Component.onCompleted: apply()
}
