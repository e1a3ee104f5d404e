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
        typeInto(findChild(view, "fieldObjPort"), "02410")
        dialog.accept()
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка добавления объекта")
        compare(box.text, "Объект с именем ПС-1 уже есть!")
        compare(mainCode.callsOf("qml_addObject")[0][2], 2410)
        closeBox(box)
        // The dialog comes back with what was typed.
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldObjName").text, "PS-1")
        compare(findChild(view, "fieldObjPort").text, "02410")
        dialog.reject()
        tryCompare(dialog, "visible", false)
        compare(findChild(view, "fieldObjName").text, "")
    }

    // Input that cannot make an object never reaches MainCode; the reason is
    // shown and the dialog comes back with the input.
    function test_addObjectInputRefused_data() {
        return [
            { tag: "empty name", name: "", port: "2404", error: "Наименование не задано" },
            { tag: "blank name", name: "  ", port: "2404", error: "Наименование не задано" },
            { tag: "no port", name: "A", port: "", error: "Порт: целое число от 1 до 65535" },
            { tag: "port 0", name: "A", port: "0", error: "Порт: целое число от 1 до 65535" },
            { tag: "port 65536", name: "A", port: "65536", error: "Порт: целое число от 1 до 65535" },
            { tag: "letters typed", name: "A", port: "x", shown: "", error: "Порт: целое число от 1 до 65535" },
        ]
    }

    function test_addObjectInputRefused(data) {
        showTab(1)
        mouseClick(findChild(view, "buttonAddItem"))
        var dialog = findChild(view, "dialogAddObject")
        tryCompare(dialog, "opened", true)
        if (data.name !== "")
            typeInto(findChild(view, "fieldObjName"), data.name)
        if (data.port !== "")
            typeInto(findChild(view, "fieldObjPort"), data.port)
        dialog.accept()
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.text, data.error)
        compare(mainCode.callsOf("qml_addObject"), [])
        closeBox(box)
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldObjName").text, data.name)
        compare(findChild(view, "fieldObjPort").text, data.shown === undefined ? data.port : data.shown)
        dialog.reject()
        tryCompare(dialog, "visible", false)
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
            // Asked first; No deletes nothing.
            answerConfirm(false)
            compare(mainCode.callsOf(data.del), [])
            menu = rightClickObjects(data.row)
            clickMenuItem(menu, 2)
            answerConfirm(true)
            compare(mainCode.callsOf(data.del), [data.args])
            // The row's own delete button asks the same question.
            mouseClick(findChild(objectRow(data.row), "buttonDelRow"))
            answerConfirm(true)
            compare(mainCode.callsOf(data.del), [data.args, data.args])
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
        mainCode.resultAddDevice = "В объекте ПС-2 устройство с адресом 1 уже есть!"
        dialog.accept()
        // The address goes as the number it is.
        compare(mainCode.callsOf("qml_addDeviceInObject"), [["ПС-2", "MR9", "1"]])
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка добавления устройства")
        closeBox(box)
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldDevNameNew").text, "MR9")
        compare(findChild(view, "fieldDevAddrNew").text, "01")
        dialog.reject()
        tryCompare(dialog, "visible", false)
        compare(findChild(view, "fieldDevNameNew").text, "")
    }

    function test_iec104SettingsDialog() {
        showTab(1)
        mainCode.settingsIec104 = { "commonAddress": "7", "k": "12", "w": "8", "t1": "15", "t2": "10",
                                    "t3": "20", "allowedMasters": "10.0.0.5", "redundancyGroups": "10.0.0.5 | 10.0.0.6",
                                    "tlsCertificate": "tls/station.crt", "tlsPrivateKey": "tls/station.key",
                                    "tlsCaCertificates": "" }
        var button = findChild(objectRow(0), "buttonIec104")
        verify(button.visible)
        mouseClick(button)
        var dialog = findChild(view, "dialogIec104")
        tryCompare(dialog, "opened", true)
        compare(mainCode.callsOf("qml_getSettingsIec104"), [["ПС-1"]])
        compare(findChild(view, "fieldIecCa").text, "7")
        compare(findChild(view, "fieldIecMasters").text, "10.0.0.5")
        compare(findChild(view, "fieldIecTlsCertificate").text, "tls/station.crt")
        compare(findChild(view, "fieldIecTlsPrivateKey").text, "tls/station.key")
        compare(findChild(view, "fieldIecTlsCaCertificates").text, "")
        findChild(view, "fieldIecTlsCaCertificates").text = "/etc/brumo/masters-ca.crt"
        var w = findChild(view, "fieldIecW")
        w.text = ""
        typeInto(w, "9")
        mainCode.resultSettingsIec104 = "w не должно превышать 2/3 k"
        dialog.accept()
        var calls = mainCode.callsOf("qml_setSettingsIec104")
        compare(calls.length, 1)
        compare(calls[0][0], "ПС-1")
        compare(calls[0][1].w, "9")
        compare(calls[0][1].commonAddress, "7")
        compare(calls[0][1].allowedMasters, "10.0.0.5")
        compare(calls[0][1].redundancyGroups, "10.0.0.5 | 10.0.0.6")
        compare(calls[0][1].tlsCertificate, "tls/station.crt")
        compare(calls[0][1].tlsPrivateKey, "tls/station.key")
        compare(calls[0][1].tlsCaCertificates, "/etc/brumo/masters-ca.crt")
        // Refused: the reason is shown and the dialog comes back as typed.
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.title, "Ошибка настроек МЭК 104")
        compare(box.text, "w не должно превышать 2/3 k")
        closeBox(box)
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldIecW").text, "9")
        mainCode.resultSettingsIec104 = ""
        dialog.accept()
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf("qml_setSettingsIec104").length, 2)
        // A device row has no such button.
        var deviceButton = findChild(objectRow(1), "buttonIec104")
        verify(deviceButton === null || !deviceButton.visible)
    }

    function test_addDeviceInputRefused_data() {
        return [
            { tag: "empty name", name: "", addr: "5", error: "Наименование не задано" },
            { tag: "address 0", name: "MR", addr: "0", error: "Modbus адрес: целое число от 1 до 247" },
            { tag: "address 248", name: "MR", addr: "248", error: "Modbus адрес: целое число от 1 до 247" },
            { tag: "no address", name: "MR", addr: "", error: "Modbus адрес: целое число от 1 до 247" },
        ]
    }

    function test_addDeviceInputRefused(data) {
        showTab(1)
        mouseClick(findChild(objectRow(3), "buttonAddDevice"))
        var dialog = findChild(view, "dialogAddDevice")
        tryCompare(dialog, "opened", true)
        compare(dialog.nameObj, "ПС-2")
        if (data.name !== "")
            typeInto(findChild(view, "fieldDevNameNew"), data.name)
        if (data.addr !== "")
            typeInto(findChild(view, "fieldDevAddrNew"), data.addr)
        dialog.accept()
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(box.text, data.error)
        compare(mainCode.callsOf("qml_addDeviceInObject"), [])
        closeBox(box)
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldDevAddrNew").text, data.addr)
        dialog.reject()
        tryCompare(dialog, "visible", false)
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
            // Back with the input, to correct the repeated password.
            tryCompare(dialog, "opened", true)
            compare(findChild(view, "fieldLogin").text, "kuznetsov")
            dialog.reject()
            tryCompare(dialog, "visible", false)
        }
        compare(findChild(view, "fieldLogin").text, "")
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
        answerConfirm(true, "Вы действительно хотите удалить пользователя sidorov?")
        compare(mainCode.callsOf("qml_delUser"), [["sidorov"]])
        mouseClick(findChild(list.itemAtIndex(1), "buttonDelUser"))
        answerConfirm(false)
        compare(mainCode.callsOf("qml_delUser"), [["sidorov"]])
    }

    function answerConfirm(yes, text) {
        var box = findChild(view, "confirmBox")
        tryCompare(box, "opened", true)
        if (text !== undefined)
            compare(box.text, text)
        mouseClick(box.standardButton(yes ? Dialog.Yes : Dialog.No))
        tryCompare(box, "visible", false)
    }

    // Ports are whole numbers 1 to 65535, compared and stored as numbers.
    function test_portChecked_data() {
        return [
            { tag: "0", typed: "0", error: "Порт: целое число от 1 до 65535", calls: [] },
            { tag: "65536", typed: "65536", error: "Порт: целое число от 1 до 65535", calls: [] },
            { tag: "letters", typed: "abc", error: "Порт: целое число от 1 до 65535", calls: [] },
            { tag: "leading zero", typed: "06000", error: "", calls: [["6000"]], shown: "6000" },
            { tag: "65535", typed: "65535", error: "", calls: [["65535"]], shown: "65535" },
        ]
    }

    function test_portChecked(data) {
        showTab(0)
        var field = findChild(view, "fieldPortModem")
        typeInto(field, data.typed)
        keyClick(Qt.Key_Return)
        compare(mainCode.callsOf("qml_setPortModem"), data.calls)
        compare(field.errorText, data.error)
        if (data.error === "")
            compare(field.text, data.shown)
        verify(!findChild(view, "errorBox").opened)
    }

    function test_samePortWithLeadingZeroRefused() {
        showTab(0)
        var field = findChild(view, "fieldPortModem")
        typeInto(field, "05001")
        keyClick(Qt.Key_Return)
        var box = findChild(view, "errorBox")
        tryCompare(box, "opened", true)
        compare(mainCode.callsOf("qml_setPortModem"), [])
        closeBox(box)
        compare(field.text, "5000")
    }

    // A device name typed without Enter is taken by the apply, not dropped.
    function test_applyTakesUnconfirmedEdit() {
        showTab(1)
        var field = findChild(objectRow(1), "fieldDevName")
        typeInto(field, "Relay-1")
        mouseClick(findChild(view, "buttonApply"))
        compare(fixture.objectAt(false, 1).name, "Relay-1")
        compare(field.text, "Relay-1")
        compare(mainCode.callsOf("qml_pushButtonApplySettings").length, 1)
        // A refused edit stops the apply and stays in the field.
        var addr = findChild(objectRow(1), "fieldDevAddr")
        typeInto(addr, "300")
        mouseClick(findChild(view, "buttonApply"))
        compare(mainCode.callsOf("qml_pushButtonApplySettings").length, 1)
        compare(addr.errorText, "Modbus адрес: целое число от 1 до 247")
        compare(addr.text, "300")
    }

    // A device added to a new object: the name field shows what was typed.
    function test_deviceNameFieldFollowsModel() {
        showTab(1)
        fixture.setObjectName(false, 1, "")
        var field = findChild(objectRow(1), "fieldDevName")
        tryCompare(field, "text", "")
        typeInto(field, "Relay-1")
        keyClick(Qt.Key_Return)
        compare(fixture.objectAt(false, 1).name, "Relay-1")
        compare(field.text, "Relay-1")
    }

    function test_leaveWithUnappliedChanges_data() {
        return [
            { tag: "stay", button: "unsavedStay", left: false, call: "" },
            { tag: "discard", button: "unsavedDiscard", left: true, call: "qml_discardSettings" },
            { tag: "apply", button: "unsavedApply", left: true, call: "qml_pushButtonApplySettings" },
        ]
    }

    function test_leaveWithUnappliedChanges(data) {
        compare(view.leaveTo(function() {}), true)
        mainCode.settingsUnapplied = true
        var left = false
        compare(view.leaveTo(function() { left = true }), false)
        var box = findChild(view, "unsavedBox")
        tryCompare(box, "opened", true)
        mouseClick(findChild(box, data.button))
        tryCompare(box, "visible", false)
        compare(left, data.left)
        if (data.call !== "")
            compare(mainCode.callsOf(data.call).length, 1)
        compare(mainCode.callsOf("qml_discardSettings").length + mainCode.callsOf("qml_pushButtonApplySettings").length,
                data.call === "" ? 0 : 1)
    }

    // The view reloaded after an add or a delete shows the same tab.
    function test_tabKeptAcrossReload() {
        var state = {}
        view.viewState = state
        showTab(2)
        view.destroy()
        var component = Qt.createComponent("qrc:/Settings.qml")
        view = component.createObject(testCase, { width: testCase.width, height: testCase.height })
        view.viewState = state
        tryCompare(findChild(view, "settingsSwipeView"), "currentIndex", 2)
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
