import QtQuick
import QuorbaDialer

// A page-coloured backdrop for component scenes; children go in a padded column.
Rectangle {
    id: stage
    default property alias content: column.data
    property alias spacing: column.spacing
    color: Theme.bg

    Column {
        id: column
        x: 24
        y: 24
        width: stage.width - 48
        spacing: 18
    }
}
