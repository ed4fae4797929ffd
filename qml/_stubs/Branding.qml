pragma Singleton
import QtQuick

QtObject {
    readonly property string appName: "Quorbavinth Dialer"
}
