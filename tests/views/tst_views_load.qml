import QtQuick 2.15
import QtTest 1.2

// Every section view loads with populated lists and no QML warning.
TestCase {
    id: testCase
    name: "ViewsLoad"
    width: 1820
    height: 980
    when: windowShown
    visible: true

    function init() {
        mainCode.reset()
        fixture.fillObjects()
        fixture.fillUsers()
        fixture.fillTags(5)
        fixture.clearWarnings()
    }

    function cleanup() {
        compare(fixture.warnings(), [])
    }

    function test_load_data() {
        return [
            { tag: "Online", url: "qrc:/Online.qml", list: "onlineObjectList", rows: 5 },
            { tag: "Settings", url: "qrc:/Settings.qml", list: "settingsObjectList", rows: 5 },
            { tag: "SettingsIec104", url: "qrc:/SettingsIec104.qml", list: "fileList", rows: 2 },
            { tag: "SettingsIec104_table", url: "qrc:/SettingsIec104_table.qml", list: "tagList", rows: 5 },
            { tag: "Help", url: "qrc:/Help.qml", list: "", rows: 0 },
            { tag: "AboutProg", url: "qrc:/AboutProg.qml", list: "", rows: 0 },
        ]
    }

    function test_load(data) {
        var component = Qt.createComponent(data.url)
        compare(component.status, Component.Ready, component.errorString())
        var view = component.createObject(testCase, { width: testCase.width, height: testCase.height })
        verify(view !== null)
        waitForRendering(view)
        if (data.list !== "") {
            var list = findChild(view, data.list)
            compare(list.count, data.rows)
        }
        // The server stopping and starting again while the view is shown.
        mainCode.BRUMOServerIsRun = false
        wait(0)
        mainCode.BRUMOServerIsRun = true
        waitForRendering(view)
        view.destroy()
        wait(0)
    }
}
