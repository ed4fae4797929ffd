import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Caller-line ("From Number") picker over the account's caller lines.
// Shows the host's tokenId, reports picks, and falls back to the first line
// when the host's id names none.
ColumnLayout {
    id: root
    spacing: 8

    property string tokenId: ""

    signal tokenSelected(string id)

    // The open list's rows in their drawn order, made in that order, which
    // is also the order a screen reader reads them in. (A list view is
    // placed at the chosen line as it opens and makes that row first: a
    // screen reader then started the list there.)
    component LineList: Flickable {
        id: lineList
        property alias model: lineRepeater.model
        // The row under the keys, kept in sight as it moves and as the
        // list is laid out.
        property int shownIndex: -1
        onShownIndexChanged: show(shownIndex)
        onHeightChanged: show(shownIndex)
        onContentHeightChanged: show(shownIndex)
        clip: true
        implicitHeight: contentHeight
        contentWidth: width
        contentHeight: lineRows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}
        Column {
            id: lineRows
            width: lineList.width
            Repeater {
                id: lineRepeater
                objectName: "tokenRows"
            }
        }
        function show(index) {
            const row = lineRepeater.itemAt(index)
            if (!row)
                return
            if (row.y < contentY)
                contentY = row.y
            else if (row.y + row.height > contentY + height)
                contentY = row.y + row.height - height
        }
    }

    RowLayout {
        spacing: 8

        Rectangle {
            implicitWidth: 28
            implicitHeight: 28
            radius: 8
            color: Qt.rgba(0.486, 0.227, 0.929, 0.15)
            Icon {
                anchors.centerIn: parent
                name: "phone-fill"
                filled: true
                size: 15
                color: Theme.brandLight
            }
        }
        Label {
            text: qsTr("From Number")
            color: Theme.text
            font.pixelSize: 14
            font.bold: true
        }
        Text {
            text: "*"
            color: Theme.red
            font.pixelSize: 14
        }
    }

    ComboBox {
        id: combo
        objectName: "tokenCombo"
        Layout.fillWidth: true
        textRole: "name"
        valueRole: "id"
        enabled: !dialer.loadingTokens && dialer.tokens.length > 0
        displayText: dialer.loadingTokens ? qsTr("Loading…")
                     : (dialer.tokens.length === 0 ? qsTr("No numbers available") : combo.currentText)
        Accessible.name: qsTr("From Number")
        // A screen reader hears the chosen line, which the box does not publish.
        Accessible.description: combo.displayText

        // The model is refreshed here rather than by a binding so that it is
        // current when the selection is moved, whatever order the change
        // notifications of the caller-line list arrive in.
        function syncFromTokenId() {
            const lines = dialer.tokens
            combo.model = lines
            for (let i = 0; i < lines.length; ++i) {
                if (lines[i].id === root.tokenId) {
                    combo.currentIndex = i
                    return
                }
            }
            if (lines.length > 0) {
                combo.currentIndex = 0
                root.tokenSelected(lines[0].id)
            }
        }

        onActivated: function(index) {
            const lines = dialer.tokens
            if (index >= 0 && index < lines.length)
                root.tokenSelected(lines[index].id)
        }

        contentItem: Text {
            leftPadding: 12
            text: combo.displayText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        background: Rectangle {
            implicitHeight: 42
            radius: 8
            border.width: 1
            color: combo.hovered ? Qt.rgba(1, 1, 1, 0.04) : Theme.cardInput
            border.color: combo.popup.visible ? Theme.brand
                          : (combo.hovered ? Theme.borderHover : Theme.borderHard)
            Behavior on color {
                ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
            }
            Behavior on border.color {
                ColorAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
            }

            SpotlightOverlay {
                objectName: "tokenSpotlight"
                anchors.fill: parent
                cornerRadius: 8
                tint: Theme.brand
                strength: 0.18
                spotRadius: 180
            }
        }
        FocusRing { shown: combo.visualFocus; cornerRadius: 8 }

        delegate: ItemDelegate {
            id: tokDel
            required property var modelData
            required property int index
            width: combo.width - 8
            hoverEnabled: true
            highlighted: combo.highlightedIndex === index
            text: modelData.name || ""

            contentItem: Text {
                text: tokDel.modelData.name || ""
                textFormat: Text.PlainText
                color: (tokDel.hovered || tokDel.highlighted) ? Theme.text : Theme.textDim
                Behavior on color { ColorAnimation { duration: Theme.durFast } }
                font.pixelSize: 13
                font.family: Theme.fontMono
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            background: Rectangle {
                radius: 7
                border.width: 1
                color: tokDel.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.14)
                       : (tokDel.highlighted ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                border.color: tokDel.hovered ? Qt.rgba(0.486, 0.227, 0.929, 0.32) : "transparent"
                Behavior on color { ColorAnimation { duration: Theme.durFast } }
                Behavior on border.color { ColorAnimation { duration: Theme.durFast } }

                Rectangle {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: tokDel.hovered ? 3 : 0
                    height: parent.height * 0.55
                    radius: 2
                    color: Theme.brand
                    Behavior on width {
                        NumberAnimation { duration: Theme.dur; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeCurve }
                    }
                }
            }
        }

        PopupName { popup: combo.popup; name: qsTr("From Number") }

        popup: Popup {
            y: combo.height + 4
            width: combo.width
            padding: 4
            implicitHeight: Math.min(contentItem.implicitHeight + 8, 260)

            background: Rectangle {
                radius: 10
                color: Theme.bgTop
                border.width: 1
                border.color: Theme.borderHover
            }

            contentItem: LineList {
                // The combo box's own delegate model; its C++ type is not exposed to qmllint.
                model: combo.delegateModel // qmllint disable type
                shownIndex: combo.highlightedIndex
            }
        }

        Component.onCompleted: syncFromTokenId()
    }

    Label {
        text: qsTr("The number your call will come from")
        color: Theme.textFaint
        font.pixelSize: 11
    }

    Connections {
        target: dialer
        function onTokensChanged() { combo.syncFromTokenId() }
    }
}
