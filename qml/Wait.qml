import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

Rectangle {
    objectName: "waitView"
    color: DJS.colorGrey

    BusyIndicator {
        anchors.centerIn: parent
        running: true
    }
}
