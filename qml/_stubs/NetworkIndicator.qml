import QtQuick

Item { implicitWidth: 20; implicitHeight: 16 }
