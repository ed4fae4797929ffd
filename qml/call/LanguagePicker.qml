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
        Accessible.role: Accessible.ComboBox
        Accessible.name: qsTr("Transcription language")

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
            objectName: "pillMouse"
            anchors.fill: parent
            enabled: root.switchable
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.opened ? menu.close() : menu.open()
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
        onAboutToShow: everOpened = true
        // Once, at the first opening, when the list has its height: the
        // current language in the middle.
        property bool positioned: false
        onOpened: {
            if (positioned)
                return
            positioned = true
            listView.positionViewAtIndex(listView.currentIndex, ListView.Center)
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
                readonly property bool isCurrent: modelData.k === root.current
                objectName: "lang_" + modelData.k
                width: listView.width - 4
                height: 30
                hoverEnabled: true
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
