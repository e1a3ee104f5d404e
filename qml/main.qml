import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "define_js.js" as DJS

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    minimumWidth: 1280
    minimumHeight: 720
    width: minimumWidth
    height: minimumHeight
    visible: true
    title: mainCode.titleProg

    Material.theme: Material.Light
    Material.accent: DJS.mainColor

    Component.onCompleted: showMaximized()

    MainWindow {
        anchors.fill: parent
    }
}
