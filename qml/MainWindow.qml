import QtQuick 2.15
import BrumoObj 1.0
import BrumoUser 1.0
import "define_js.js" as DJS

// The menu column on the left, the content area that loads one section view
// at a time (or the wait view while the lists are being changed) and the
// status bar under it.
Item {
    id: mainWindow

    readonly property var sectionTexts: ["Онлайн", "Настройки", "МЭК 104", "Логи", "Помощь", "О программе"]
    readonly property var sectionViews: ["qrc:/Online.qml", "qrc:/Settings.qml", "qrc:/SettingsIec104.qml",
                                         "qrc:/Logs.qml", "qrc:/Help.qml", "qrc:/AboutProg.qml"]

    // What the shown section keeps while the wait view replaces it (the
    // Settings tab); emptied when the section changes.
    property var sectionState: ({})

    function viewFor(section, waiting) {
        if (waiting)
            return "qrc:/Wait.qml"
        if (section >= 0 && section < sectionViews.length)
            return sectionViews[section]
        return "qrc:/NotSection.qml"
    }

    // A view with changes that leaving would lose asks first (leaveTo) and
    // goes on by itself once the operator has chosen.
    function goToSection(index) {
        if (index === mainCode.curSection)
            return
        var view = content.item
        if (view && typeof view.leaveTo === "function"
                && !view.leaveTo(function() { mainWindow.switchSection(index) }))
            return
        switchSection(index)
    }

    function switchSection(index) {
        sectionState = {}
        mainCode.qml_setCurSection(index)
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
                    height: Math.min(100, (menu.height) / mainWindow.sectionTexts.length)
                    myText: mainWindow.sectionTexts[index]
                    myColorText: "white"
                    myActive: mainCode.curSection === index
                    onMySignalActived: mainWindow.goToSection(index)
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
        anchors.bottom: statusBar.top
        source: mainWindow.viewFor(mainCode.curSection, mainCode.wait)
        onLoaded: {
            if (item && item.viewState !== undefined)
                item.viewState = mainWindow.sectionState
        }
    }

    StatusBar {
        id: statusBar
        objectName: "statusBar"
        anchors.left: menu.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
