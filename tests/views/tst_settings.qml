import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

TestCase {
    id: testCase
    name: "Settings"
    width: 1600
    height: 900
    when: windowShown
    visible: true

    property var view: null

    function init() {
        mainCode.reset()
        fixture.clearAll()
        fixture.fillObjects()
        fixture.fillUsers()
        fixture.fillTags(2)
        fixture.clearWarnings()
        var component = Qt.createComponent("qrc:/Settings.qml")
        compare(component.status, Component.Ready, component.errorString())
        view = component.createObject(testCase, { width: testCase.width, height: testCase.height })
        verify(view !== null)
        waitForRendering(view)
    }

    function cleanup() {
        if (view !== null)
            view.destroy()
        view = null
        wait(0)
        compare(fixture.warnings(), [])
    }

    function showTab(index) {
        findChild(view, "settingsTabBar").currentIndex = index
        var swipe = findChild(view, "settingsSwipeView")
        tryCompare(swipe, "currentIndex", index)
        // Wait until the page has slid fully into place.
        var page = swipe.itemAt(index)
        tryVerify(function() { return Math.abs(page.mapToItem(view, 0, 0).x) < 0.5 })
    }

    // Replaces the text of a focused field by typing, as an operator does.
    function typeInto(field, text) {
        mouseClick(field)
        tryVerify(function() { return field.activeFocus })
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function objectRow(index) {
        var list = findChild(view, "settingsObjectList")
        tryVerify(function() { return list.itemAtIndex(index) !== null })
        return list.itemAtIndex(index)
    }

    function rightClickObjects(rowIndex) {
        var area = findChild(view, "areaObjects")
        var list = findChild(view, "settingsObjectList")
        var y
        if (rowIndex < 0) {
            y = list.contentHeight + 20
            verify(y < area.height)
        } else {
            var row = objectRow(rowIndex)
            y = row.y - list.contentY + row.height / 2
        }
        mouseClick(area, area.width / 2, y, Qt.RightButton)
        var menu = findChild(view, "menuObjects")
        tryCompare(menu, "opened", true)
        return menu
    }

    function clickMenuItem(menu, index) {
        var item = menu.itemAt(index)
        verify(item.enabled)
        mouseClick(item)
        tryCompare(menu, "opened", false)
    }

    function closeBox(box) {
        box.close()
        tryCompare(box, "visible", false)
    }

    function test_equalPortsRefused_data() {
        return [
            { tag: "modem", field: "fieldPortModem", stored: "5000", otherStored: "5001", setter: "qml_setPortModem" },
            { tag: "user", field: "fieldPortUser", stored: "5001", otherStored: "5000", setter: "qml_setPortUser" },
        ]
    }

    function test_equalPortsRefused(data) {
        showTab(0)
        var field = findChild(view, data.field)
        compare(field.text, data.stored)
        typeInto(field, data.otherStored)
        keyClick(Qt.Key_Return)
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.text, "Порты для подключения пользователей и БРУМО-МОДЕМов не могут быть одинаковыми")
        compare(field.text, data.stored)
        compare(mainCode.callsOf(data.setter).length, 0)
        closeBox(box)
        compare(field.text, data.stored)
    }

    function test_otherPortStored_data() {
        return [
            { tag: "modem", field: "fieldPortModem", setter: "qml_setPortModem" },
            { tag: "user", field: "fieldPortUser", setter: "qml_setPortUser" },
        ]
    }

    function test_otherPortStored(data) {
        showTab(0)
        var field = findChild(view, data.field)
        typeInto(field, "6000")
        keyClick(Qt.Key_Return)
        compare(mainCode.callsOf(data.setter), [["6000"]])
        compare(field.text, "6000")
        verify(!findChild(view, "errorBox").opened)
    }

    function test_portErrorKeepsLastTitle() {
        view.showError("x", "Ошибка добавления объекта")
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        closeBox(box)
        showTab(0)
        var field = findChild(view, "fieldPortModem")
        typeInto(field, "5001")
        keyClick(Qt.Key_Return)
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка добавления объекта")
        closeBox(box)
    }

    function test_unconfirmedDeviceEditReverts() {
        showTab(1)
        var field = findChild(objectRow(1), "fieldDevName")
        compare(field.text, "МР5")
        typeInto(field, "Novoe")
        compare(field.text, "Novoe")
        // Leave the field without Enter.
        findChild(view, "fieldDevAddr").forceActiveFocus()
        tryCompare(field, "text", "МР5")
        compare(fixture.objectAt(false, 1).name, "МР5")

        typeInto(field, "Novoe")
        keyClick(Qt.Key_Return)
        compare(fixture.objectAt(false, 1).name, "Novoe")
        compare(field.text, "Novoe")

        var addr = findChild(objectRow(1), "fieldDevAddr")
        typeInto(addr, "17")
        keyClick(Qt.Key_Enter)
        compare(fixture.objectAt(false, 1).dev_modbusAddr, "17")
    }

    function test_addObjectDialogPositions_data() {
        return [
            { tag: "on object row", row: 0, positions: true, height: 350, choose: 2,
              expected: ["Novyi", "111", 2410, "ПС-2.io", 2, "ПС-1"] },
            { tag: "on empty area", row: -1, positions: false, height: 300, choose: -1,
              expected: ["Novyi", "111", 2410, "ПС-2.io", 0, ""] },
        ]
    }

    function test_addObjectDialogPositions(data) {
        showTab(1)
        var menu = rightClickObjects(data.row)
        compare(menu.itemAt(0).text, "Добавить объект")
        clickMenuItem(menu, 0)
        var dialog = findChild(view, "dialogAddObject")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Добавить объект")
        compare(dialog.height, data.height)
        var position = findChild(view, "comboPosition")
        compare(position.visible, data.positions)
        if (data.positions) {
            compare(position.count, 3)
            compare(position.textAt(0), "в конец")
            compare(position.textAt(1), "перед ПС-1")
            compare(position.textAt(2), "после ПС-1")
            position.currentIndex = data.choose
        }
        var files = findChild(view, "comboFileTags")
        compare(files.count, 3)
        compare(files.textAt(0), "Не используется")
        compare(files.currentIndex, 0)
        files.currentIndex = 2

        typeInto(findChild(view, "fieldObjName"), "Novyi")
        typeInto(findChild(view, "fieldObjImei"), "111")
        typeInto(findChild(view, "fieldObjPort"), "2410")
        mouseClick(dialog.standardButton(Dialog.Yes))
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf("qml_addObject"), [data.expected])
        compare(mainCode.callsOf("qml_getListFilesTagsIec104_io"), [["Не используется"]])
        // Closing empties the fields and resets the tag-file choice.
        compare(findChild(view, "fieldObjName").text, "")
        compare(files.currentIndex, 0)
    }

    function test_addObjectErrorShown() {
        showTab(1)
        mainCode.resultAddObject = "Объект с именем ПС-1 уже есть!"
        clickMenuItem(rightClickObjects(-1), 0)
        var dialog = findChild(view, "dialogAddObject")
        tryCompare(dialog, "opened", true)
        typeInto(findChild(view, "fieldObjName"), "PS-1")
        typeInto(findChild(view, "fieldObjPort"), "port")
        dialog.accept()
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка добавления объекта")
        compare(box.text, "Объект с именем ПС-1 уже есть!")
        // A port that is not a number arrives as 0.
        compare(mainCode.callsOf("qml_addObject")[0][2], 0)
        closeBox(box)
    }

    function test_objectMenuEntries_data() {
        return [
            { tag: "object row", row: 0, enabled: [true, true, true], del: "qml_delObject", args: ["ПС-1"] },
            { tag: "device row", row: 2, enabled: [false, false, true], del: "qml_delDeviceInObject", args: ["ПС-1", "МР7"] },
            { tag: "empty area", row: -1, enabled: [true, false, false], del: "", args: [] },
        ]
    }

    function test_objectMenuEntries(data) {
        showTab(1)
        var menu = rightClickObjects(data.row)
        for (var i = 0; i < 3; ++i)
            compare(menu.itemAt(i).enabled, data.enabled[i], "entry " + i)
        if (data.del !== "") {
            clickMenuItem(menu, 2)
            compare(mainCode.callsOf(data.del), [data.args])
        } else {
            menu.close()
            tryCompare(menu, "visible", false)
            compare(mainCode.callsOf("qml_delObject").length + mainCode.callsOf("qml_delDeviceInObject").length, 0)
        }
    }

    function test_addDevice() {
        showTab(1)
        clickMenuItem(rightClickObjects(3), 1)
        var dialog = findChild(view, "dialogAddDevice")
        tryCompare(dialog, "opened", true)
        compare(dialog.width, 400)
        compare(dialog.height, 200)
        typeInto(findChild(view, "fieldDevNameNew"), "MR9")
        typeInto(findChild(view, "fieldDevAddrNew"), "01")
        mainCode.resultAddDevice = "В объекте ПС-2 устройство с адресом 01 уже есть!"
        dialog.accept()
        compare(mainCode.callsOf("qml_addDeviceInObject"), [["ПС-2", "MR9", "01"]])
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка добавления устройства")
        compare(findChild(view, "fieldDevNameNew").text, "")
        closeBox(box)
    }

    function test_passwords_data() {
        return [
            { tag: "different", second: "secret2", reaches: false },
            { tag: "equal", second: "secret", reaches: true },
        ]
    }

    function test_passwords(data) {
        showTab(2)
        var area = findChild(view, "areaUsers")
        mouseClick(area, area.width / 2, area.height - 10, Qt.RightButton)
        var menu = findChild(view, "menuUsers")
        tryCompare(menu, "opened", true)
        compare(menu.itemAt(1).enabled, false)
        clickMenuItem(menu, 0)
        var dialog = findChild(view, "dialogAddUser")
        tryCompare(dialog, "opened", true)
        compare(dialog.height, 280)
        typeInto(findChild(view, "fieldLogin"), "kuznetsov")
        typeInto(findChild(view, "fieldPassword"), "secret")
        typeInto(findChild(view, "fieldPasswordRepeat"), data.second)
        typeInto(findChild(view, "fieldFio"), "Kuznetsov")
        mouseClick(dialog.standardButton(Dialog.Yes))
        tryCompare(dialog, "visible", false)
        var box = findChild(view, "errorBox")
        if (data.reaches) {
            compare(mainCode.callsOf("qml_addUser"), [["kuznetsov", "secret", "Kuznetsov"]])
            verify(!box.opened)
        } else {
            compare(mainCode.callsOf("qml_addUser"), [])
            tryCompare(box, "opened", true)
            compare(box.title, "Ошибка добавления пользователя")
            compare(box.text, "Введены разные пароли")
            closeBox(box)
        }
        compare(findChild(view, "fieldPassword").text, "")
        compare(findChild(view, "fieldPasswordRepeat").text, "")
    }

    function test_deleteUser() {
        showTab(2)
        var list = findChild(view, "settingsUserList")
        tryVerify(function() { return list.itemAtIndex(1) !== null })
        var row = list.itemAtIndex(1)
        var area = findChild(view, "areaUsers")
        mouseClick(area, 100, row.y + row.height / 2, Qt.RightButton)
        var menu = findChild(view, "menuUsers")
        tryCompare(menu, "opened", true)
        clickMenuItem(menu, 1)
        compare(mainCode.callsOf("qml_delUser"), [["sidorov"]])
    }

    function test_tagTableOfObject() {
        showTab(1)
        var table = findChild(view, "settingsTagTable")
        verify(!table.visible)
        mouseClick(findChild(objectRow(3), "buttonTags"))
        compare(mainCode.callsOf("qml_setCurFileTagsIec104"), [["ПС-2", false]])
        verify(table.visible)
        verify(!findChild(view, "settingsObjectList").visible)
        compare(table.io_file, false)
        compare(table.nameFileOrNameObject, "ПС-2")

        // Apply saves the open table first, closes it, then writes the settings.
        mouseClick(findChild(view, "buttonApply"))
        var names = mainCode.calls().map(function(c) { return c.name })
        var save = names.indexOf("qml_saveFileTagsIec104")
        var apply = names.indexOf("qml_pushButtonApplySettings")
        verify(save >= 0 && apply > save, names.join(","))
        compare(mainCode.callsOf("qml_saveFileTagsIec104"), [["ПС-2", false]])
        verify(!table.visible)
        verify(findChild(view, "settingsObjectList").visible)
    }

    function test_tabChangeClosesTagTable() {
        showTab(1)
        mouseClick(findChild(objectRow(0), "buttonTags"))
        verify(view.showTags)
        showTab(2)
        verify(!view.showTags)
        showTab(1)
        verify(!findChild(view, "settingsTagTable").visible)
        compare(mainCode.callsOf("qml_saveFileTagsIec104").length, 0)
    }

    function test_tableSaveButtonClosesIt() {
        showTab(1)
        mouseClick(findChild(objectRow(0), "buttonTags"))
        mouseClick(findChild(findChild(view, "settingsTagTable"), "buttonSaveTags"))
        compare(mainCode.callsOf("qml_saveFileTagsIec104"), [["ПС-1", false]])
        verify(!view.showTags)
        compare(mainCode.callsOf("qml_pushButtonApplySettings").length, 0)
    }

    function test_applyWithoutTable() {
        mouseClick(findChild(view, "buttonApply"))
        compare(mainCode.callsOf("qml_pushButtonApplySettings").length, 1)
        compare(mainCode.callsOf("qml_saveFileTagsIec104").length, 0)
    }
}
