import QtQuick

Item { implicitWidth: 60; implicitHeight: 16 }
