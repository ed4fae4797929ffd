import QtQuick
import QtQuick.Controls

// A small pill with the current transcription language that opens the list of
// languages; a row asks the call engine to switch. "Switching…" until the
// bridge confirms. Dimmed and inert unless the host says the call is live.
Item {
    id: root

    property string current: call.transcriptionLanguage
    property bool pending: call.switchingLanguage
    property bool live: false
    readonly property bool switchable: live && !pending

    function shortLabel(k) {
        if (k === undefined || k === null || k === "")
            return qsTr("Language")
        const list = call.transcriptionLanguages
        for (let i = 0; i < list.length; ++i)
            if (list[i].k === k)
                return list[i].t
        return k
    }

    implicitWidth: pill.implicitWidth
    implicitHeight: 26

    Rectangle {
        id: pill
        objectName: "pill"
        anchors.fill: parent
        radius: 7
        implicitWidth: label.implicitWidth + chevron.implicitWidth + 26
        border.width: 1
        color: menu.opened ? Qt.rgba(0.486, 0.227, 0.929, 0.16) : (hover.hovered ? Qt.rgba(1, 1, 1, 0.06) : Theme.cardInput)
        border.color: menu.opened ? Theme.brand : (hover.hovered ? Theme.borderHover : Theme.borderHard)
        opacity: root.switchable ? 1.0 : 0.5
        Behavior on color { ColorAnimation { duration: Theme.durFast } }
        Behavior on border.color { ColorAnimation { duration: Theme.durFast } }
        Behavior on opacity { NumberAnimation { duration: Theme.durFast } }

        Row {
            anchors.centerIn: parent
            spacing: 5
            Text {
                id: label
                objectName: "label"
                anchors.verticalCenter: parent.verticalCenter
                text: root.pending ? qsTr("Switching…") : root.shortLabel(root.current)
                textFormat: Text.PlainText
                color: root.pending ? Theme.textDim : Theme.text
                font.pixelSize: 11
                font.bold: true
            }
            Text {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                text: "▾"
                color: Theme.textFaint
                font.pixelSize: 9
                visible: !root.pending
            }
        }
        HoverHandler { id: hover; enabled: root.switchable }
        MouseArea {
            id: pillMouse
            objectName: "pillMouse"
            anchors.fill: parent
            enabled: root.switchable
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.opened ? menu.close() : menu.open()
            // The chosen language is heard with the box's name.
            Accessible.role: Accessible.ComboBox
            Accessible.name: qsTr("Transcription language")
            Accessible.description: label.text
            // A stop while it reacts; Space, Return or Down opens the list.
            activeFocusOnTab: root.switchable
            Keys.onSpacePressed: menu.open()
            Keys.onReturnPressed: menu.open()
            Keys.onEnterPressed: menu.open()
            Keys.onDownPressed: menu.open()
            FocusRing { shown: pillMouse.activeFocus; cornerRadius: 7 }
        }
    }

    Popup {
        id: menu
        objectName: "menu"
        y: root.height + 5
        x: root.width - width
        width: 210
        implicitHeight: Math.min(listView.contentHeight + 8, 280)
        padding: 4
        // A press on the pill must not close the list first, or the pill's
        // click would open it again instead of closing it.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        PopupName { popup: menu; name: qsTr("Transcription language") }
        background: Rectangle { radius: 10; color: Theme.bgTop; border.width: 1; border.color: Theme.borderHover }
        // The rows are made when the list is first opened, not with the pill.
        property bool everOpened: false
        onAboutToShow: {
            everOpened = true
            fromKeyboard = pillMouse.activeFocus
        }
        // Once, at the first opening, when the list has its height: the
        // current language in the middle.
        property bool positioned: false
        onOpened: {
            if (!positioned) {
                positioned = true
                listView.positionViewAtIndex(listView.currentIndex, ListView.Center)
            }
            // The keyboard goes on in the list, at the current language.
            if (fromKeyboard)
                focusRow(listView.currentIndex)
        }
        // Back on the pill when the list closes from the keyboard.
        onClosed: if (fromKeyboard) pillMouse.forceActiveFocus(Qt.TabFocusReason)
        property bool fromKeyboard: false
        function focusRow(i) {
            if (i < 0 || i >= listView.count)
                return
            // The rows of a list opened for the first time, made now.
            listView.forceLayout()
            listView.positionViewAtIndex(i, ListView.Contain)
            const r = listView.itemAtIndex(i)
            if (r)
                r.forceActiveFocus(Qt.TabFocusReason)
        }

        ListView {
            id: listView
            objectName: "listView"
            anchors.fill: parent
            clip: true
            model: menu.everOpened ? call.transcriptionLanguages : []
            readonly property int indexOfCurrent: {
                const list = call.transcriptionLanguages
                for (let i = 0; i < list.length; ++i)
                    if (list[i].k === root.current)
                        return i
                return 0
            }
            currentIndex: 0
            ScrollIndicator.vertical: ScrollIndicator {}
            // Bound once the rows exist: a list given its model resets its
            // current index, which would leave a binding made earlier behind.
            onCountChanged: if (count > 0) currentIndex = Qt.binding(function() { return listView.indexOfCurrent })

            delegate: ItemDelegate {
                id: del
                required property var modelData
                required property int index
                readonly property bool isCurrent: modelData.k === root.current
                objectName: "lang_" + modelData.k
                width: listView.width - 4
                height: 30
                hoverEnabled: true
                // Up and Down (and Tab, which stays in the list) move between
                // the rows; Space or Return picks one; Escape closes.
                focusPolicy: Qt.TabFocus
                Accessible.checkable: true
                Accessible.checked: del.isCurrent
                Keys.onUpPressed: menu.focusRow(del.index - 1)
                Keys.onDownPressed: menu.focusRow(del.index + 1)
                Keys.onTabPressed: menu.focusRow((del.index + 1) % listView.count)
                Keys.onBacktabPressed: menu.focusRow((del.index + listView.count - 1) % listView.count)
                FocusRing { shown: del.visualFocus; cornerRadius: 7; gap: -1 }
                contentItem: Item {
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - parent.children[1].width - 14
                        text: del.modelData.k
                        textFormat: Text.PlainText
                        color: del.isCurrent ? Theme.brandLight : (del.hovered ? Theme.text : Theme.textDim)
                        Behavior on color { ColorAnimation { duration: Theme.durFast } }
                        font.pixelSize: 12
                        font.bold: del.isCurrent
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "shortTag"
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        text: del.modelData.t
                        textFormat: Text.PlainText
                        color: Theme.textFaint
                        font.pixelSize: 10
                    }
                }
                background: Rectangle {
                    radius: 7
                    border.width: 1
                    color: del.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.14) : "transparent"
                    Behavior on color { ColorAnimation { duration: Theme.durFast } }
                    border.color: del.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.32) : "transparent"
                }
                onClicked: {
                    call.setTranscriptionLanguage(del.modelData.k)
                    menu.close()
                }
            }
        }
    }
}
