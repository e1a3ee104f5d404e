import QtQuick 2.15
import "define_js.js" as DJS

// The menu column on the left and the content area that loads one section
// view at a time (or the wait view while the lists are being changed).
Item {
    id: mainWindow

    readonly property var sectionTexts: ["Онлайн", "Настройки", "МЭК 104", "Логи", "Помощь", "О программе"]
    readonly property var sectionViews: ["qrc:/Online.qml", "qrc:/Settings.qml", "qrc:/SettingsIec104.qml",
                                         "qrc:/Logs.qml", "qrc:/Help.qml", "qrc:/AboutProg.qml"]

    function viewFor(section, waiting) {
        if (waiting)
            return "qrc:/Wait.qml"
        if (section >= 0 && section < sectionViews.length)
            return sectionViews[section]
        return "qrc:/NotSection.qml"
    }

    Rectangle {
        id: menu
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 100
        color: DJS.mainColor

        Column {
            anchors.fill: parent
            Repeater {
                model: mainWindow.sectionTexts.length
                ButtonMenu {
                    objectName: "menuButton" + index
                    width: 100
                    height: 100
                    myText: mainWindow.sectionTexts[index]
                    myColorText: "white"
                    myActive: mainCode.curSection === index
                    onMySignalActived: mainCode.qml_setCurSection(index)
                }
            }
        }
    }

    Loader {
        id: content
        objectName: "contentLoader"
        anchors.left: menu.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        source: mainWindow.viewFor(mainCode.curSection, mainCode.wait)
    }
}
