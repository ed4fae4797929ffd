import QtQuick
import QuorbaDialer

Text {
    color: Theme.textFaint
    font.pixelSize: 11
    font.bold: true
}
