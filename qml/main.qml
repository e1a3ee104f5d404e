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
    // Buttons, tabs and dialog buttons show their texts as written (the
    // style would set them in capitals).
    font.capitalization: Font.MixedCase

    Component.onCompleted: {
        showMaximized()
        configErrorBox.showErrors()
    }

    MainWindow {
        anchors.fill: parent
    }

    // What the last check found wrong in the configuration files (at server
    // start and at every apply); the same lines are in the event log.
    MyMessageBox {
        id: configErrorBox
        objectName: "configErrorBox"
        title: "Ошибки в файлах настроек"
        text: mainCode.configErrors

        function showErrors() {
            if (mainCode.configErrors !== "")
                open()
        }

        Connections {
            target: mainCode
            function onConfigErrorsChanged() { configErrorBox.showErrors() }
        }
    }
}
