import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

TestCase {
    id: testCase
    name: "Iec104"
    width: 1600
    height: 900
    when: windowShown
    visible: true

    property var view: null

    function init() {
        mainCode.reset()
        fixture.clearAll()
        fixture.clearWarnings()
    }

    function cleanup() {
        if (view !== null)
            view.destroy()
        view = null
        wait(0)
        compare(fixture.warnings(), [])
    }

    function create(url, properties) {
        var component = Qt.createComponent(url)
        compare(component.status, Component.Ready, component.errorString())
        var props = properties || {}
        props.width = testCase.width
        props.height = testCase.height
        view = component.createObject(testCase, props)
        verify(view !== null)
        waitForRendering(view)
        return view
    }

    function typeInto(field, text) {
        mouseClick(field)
        tryVerify(function() { return field.activeFocus })
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function tagRow(index) {
        var list = findChild(view, "tagList")
        tryVerify(function() { return list.itemAtIndex(index) !== null })
        return list.itemAtIndex(index)
    }

    function visibleHeaders() {
        var header = findChild(view, "tagTableHeader")
        var texts = []
        for (var i = 0; i < header.children.length; ++i) {
            var cell = header.children[i]
            if (cell.objectName === "headerCell" && cell.visible)
                texts.push(cell.headerText)
        }
        return texts
    }

    function test_columns_data() {
        var common = ["Имя тега", "Адрес устройства\nModbus RTU", "Modbus RTU адрес (hex)",
                      "Тип\nпеременной", "Фикс. точка/\nНомер бита", "Адрес МЭК 104 (dec)",
                      "Тип данных", "Cпорадическая передача"]
        return [
            { tag: "tag-file mode", io_file: true, count: 8, headers: common },
            { tag: "object mode", io_file: false, count: 9, headers: common.concat(["Использовать"]) },
        ]
    }

    function test_columns(data) {
        fixture.fillTags(2)
        create("qrc:/SettingsIec104_table.qml", { io_file: data.io_file, nameFileOrNameObject: "x" })
        compare(view.countColumn, data.count)
        compare(visibleHeaders(), data.headers)
        compare(findChild(view, "buttonUseAll").visible, !data.io_file)
        compare(findChild(tagRow(0), "checkUse").visible, !data.io_file)
        // The name column takes what the others leave.
        var others = 80 + 80 + 100 + 90 + 80 + 170 + 100 + (data.io_file ? 0 : 100)
        compare(view.wNameTag, view.width - data.count * 5 - 2 - others)
        // The last column ends inside the table.
        verify(view.sepX(data.count - 1) <= view.width)
    }

    function test_useAllButton() {
        fixture.fillTags(2)
        create("qrc:/SettingsIec104_table.qml", { io_file: false, nameFileOrNameObject: "ПС-1" })
        mouseClick(findChild(view, "buttonUseAll"))
        compare(mainCode.callsOf("qml_useAllTagsIec104").length, 1)
    }

    function test_rowShowsTag() {
        fixture.fillTags(3)
        create("qrc:/SettingsIec104_table.qml", { io_file: false, nameFileOrNameObject: "ПС-1" })
        var row = tagRow(2)
        compare(findChild(row, "fieldName").text, "T3")
        compare(findChild(row, "fieldAddrDev").text, "1")
        compare(findChild(row, "fieldAddrModbus").text, "12")
        compare(findChild(row, "fieldAddrIec104").text, "102")
        compare(findChild(row, "comboTypeModbus").currentText, "int16")
        compare(findChild(row, "comboTypeIec104").currentText, "M_ME_NC_1 <13>")
        compare(findChild(tagRow(1), "checkSpont").checked, true)
        compare(findChild(tagRow(1), "checkUse").checked, false)
        verify(row.height >= 50)
    }

    function test_registerHex_data() {
        return [
            { tag: "1A", text: "1A", stored: 26, shown: "1a" },
            { tag: "ff", text: "ff", stored: 255, shown: "ff" },
            { tag: "ffff", text: "ffff", stored: 65535, shown: "ffff" },
            // Refused entries keep the stored register and stay in the field.
            { tag: "not hex", text: "zz", stored: 16, shown: "", refused: true },
            { tag: "above ffff", text: "10000", stored: 16, shown: "10000", refused: true },
        ]
    }

    function test_registerHex(data) {
        fixture.fillTags(1)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var field = findChild(tagRow(0), "fieldAddrModbus")
        compare(field.text, "10")
        typeInto(field, data.text)
        keyClick(Qt.Key_Return)
        compare(fixture.tagAt(0).addrModbusRTU, data.stored)
        tryCompare(field, "text", data.shown)
        compare(field.errorText, data.refused ? "Регистр: шестнадцатеричное число от 0 до ffff" : "")
    }

    function test_unconfirmedEditReverts_data() {
        return [
            { tag: "register", field: "fieldAddrModbus", role: "addrModbusRTU", shown: "10", stored: 16 },
            { tag: "name", field: "fieldName", role: "name", shown: "T1", stored: "T1" },
            { tag: "IOA", field: "fieldAddrIec104", role: "addrIec104", shown: "100", stored: 100 },
        ]
    }

    function test_unconfirmedEditReverts(data) {
        fixture.fillTags(2)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var field = findChild(tagRow(0), data.field)
        typeInto(field, "77")
        compare(field.text, "77")
        findChild(tagRow(1), "fieldName").forceActiveFocus()
        tryCompare(field, "text", data.shown)
        compare(fixture.tagAt(0)[data.role], data.stored)
    }

    function test_decimalFields_data() {
        return [
            { tag: "device", field: "fieldAddrDev", role: "addrDevModbusRTU", text: "12", stored: 12 },
            { tag: "device 247", field: "fieldAddrDev", role: "addrDevModbusRTU", text: "247", stored: 247 },
            // Refused: the stored value stays and the field says why.
            { tag: "device not a number", field: "fieldAddrDev", role: "addrDevModbusRTU", text: "ab", stored: 1,
              error: "Modbus адрес: целое число от 1 до 247" },
            { tag: "device 0", field: "fieldAddrDev", role: "addrDevModbusRTU", text: "0", stored: 1,
              error: "Modbus адрес: целое число от 1 до 247" },
            { tag: "device 248", field: "fieldAddrDev", role: "addrDevModbusRTU", text: "248", stored: 1,
              error: "Modbus адрес: целое число от 1 до 247" },
            { tag: "bit 15", field: "fieldFixPoint", role: "fixPointOrBit", text: "15", stored: 15 },
            { tag: "bit 16", field: "fieldFixPoint", role: "fixPointOrBit", text: "16", stored: 0,
              error: "Номер бита или знаков после точки: от 0 до 15" },
            { tag: "IOA 16777215", field: "fieldAddrIec104", role: "addrIec104", text: "16777215", stored: 16777215 },
            { tag: "IOA 0", field: "fieldAddrIec104", role: "addrIec104", text: "0", stored: 100,
              error: "Адрес МЭК 104: целое число от 1 до 16777215" },
            { tag: "IOA 16777216", field: "fieldAddrIec104", role: "addrIec104", text: "16777216", stored: 100,
              error: "Адрес МЭК 104: целое число от 1 до 16777215" },
            { tag: "empty name", field: "fieldName", role: "name", text: "", stored: "T1",
              error: "Имя тега не задано" },
            { tag: "fix point", field: "fieldFixPoint", role: "fixPointOrBit", text: "3", stored: 3 },
            { tag: "IOA", field: "fieldAddrIec104", role: "addrIec104", text: "4001", stored: 4001 },
            { tag: "name", field: "fieldName", role: "name", text: "Ia", stored: "Ia" },
        ]
    }

    function test_decimalFields(data) {
        fixture.fillTags(1)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var field = findChild(tagRow(0), data.field)
        typeInto(field, data.text)
        keyClick(Qt.Key_Return)
        compare(fixture.tagAt(0)[data.role], data.stored)
        compare(field.errorText, data.error === undefined ? "" : data.error)
        compare(field.activeFocus, data.error !== undefined)
    }

    function test_comboAndCheckBoxesCommit() {
        fixture.fillTags(1)
        create("qrc:/SettingsIec104_table.qml", { io_file: false, nameFileOrNameObject: "ПС-1" })
        var row = tagRow(0)
        var comboIec = findChild(row, "comboTypeIec104")
        comboIec.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(fixture.tagAt(0).typeIec104, 1)
        var comboModbus = findChild(row, "comboTypeModbus")
        comboModbus.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(fixture.tagAt(0).typeModbusRTU, 2)
        mouseClick(findChild(row, "checkSpont"))
        compare(fixture.tagAt(0).useSpont, true)
        mouseClick(findChild(row, "checkUse"))
        compare(fixture.tagAt(0).use, false)
    }

    function rightClickTags(y) {
        var area = findChild(view, "areaTags")
        mouseClick(area, area.width / 2, y, Qt.RightButton)
        return findChild(view, "menuTags")
    }

    function test_contextMenu_data() {
        return [
            { tag: "below rows, no file", name: "", tags: 0, onRow: false, opens: false },
            { tag: "below rows of a file", name: "a.io", tags: 1, onRow: false, opens: true, enabled: [true, false, false] },
            { tag: "on a row", name: "a.io", tags: 1, onRow: true, opens: true, enabled: [true, true, true] },
            { tag: "below rows of an object", name: "ПС-1", tags: 0, onRow: false, opens: true, enabled: [true, false, false] },
        ]
    }

    function test_contextMenu(data) {
        fixture.fillTags(data.tags)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: data.name })
        var y = data.onRow ? tagRow(0).height / 2 : findChild(view, "areaTags").height - 20
        var menu = rightClickTags(y)
        if (!data.opens) {
            wait(50)
            verify(!menu.opened)
            verify(!menu.visible)
            return
        }
        tryCompare(menu, "opened", true)
        compare(menu.itemAt(0).text, "Добавить тег")
        compare(menu.itemAt(1).text, "Переместить тег")
        compare(menu.itemAt(2).text, "Удалить тег")
        for (var i = 0; i < 3; ++i)
            compare(menu.itemAt(i).enabled, data.enabled[i], "entry " + i)
        menu.close()
        tryCompare(menu, "visible", false)
    }

    function test_iecOptionsOfTag() {
        fixture.fillTags(3)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var row = tagRow(1)
        var menu = rightClickTags(row.y + row.height / 2)
        tryCompare(menu, "opened", true)
        compare(menu.itemAt(3).text, "Метка времени и группа")
        verify(menu.itemAt(3).enabled)
        mouseClick(menu.itemAt(3))
        var dialog = findChild(view, "dialogIecOptions")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Тег T2")
        var check = findChild(view, "checkTimeTag")
        var combo = findChild(view, "comboGroup")
        compare(check.checked, false)
        compare(combo.currentIndex, 0)
        check.checked = true
        combo.currentIndex = 16
        dialog.accept()
        tryCompare(dialog, "visible", false)
        // Written into that tag only.
        compare(fixture.tagAt(1).timeTagIec104, true)
        compare(fixture.tagAt(1).groupIec104, 16)
        compare(fixture.tagAt(0).timeTagIec104, false)
        compare(fixture.tagAt(0).groupIec104, 0)
        // Opened again, it shows what the tag holds; No changes nothing.
        menu = rightClickTags(row.y + row.height / 2)
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(3))
        tryCompare(dialog, "opened", true)
        compare(check.checked, true)
        compare(combo.currentIndex, 16)
        combo.currentIndex = 2
        dialog.reject()
        tryCompare(dialog, "visible", false)
        compare(fixture.tagAt(1).groupIec104, 16)
    }

    function test_deleteTag() {
        fixture.fillTags(3)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var row = tagRow(1)
        var menu = rightClickTags(row.y + row.height / 2)
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(2))
        // Asked first; No keeps the tag.
        var box = findChild(view, "confirmDelTag")
        tryCompare(box, "opened", true)
        compare(box.text, "Вы действительно хотите удалить тег T2?")
        mouseClick(box.standardButton(Dialog.No))
        tryCompare(box, "visible", false)
        compare(mainCode.callsOf("qml_delTag"), [])
        // The row's visible delete button asks the same.
        mouseClick(findChild(tagRow(1), "buttonDelTag"))
        tryCompare(box, "opened", true)
        mouseClick(box.standardButton(Dialog.Yes))
        tryCompare(box, "visible", false)
        compare(mainCode.callsOf("qml_delTag"), [["T2"]])
    }

    function test_csvButtons_data() {
        return [
            { tag: "import", exporting: false, call: "qml_importCsvTagsIec104", result: "",
              title: "" },
            { tag: "import refused", exporting: false, call: "qml_importCsvTagsIec104",
              result: "Теги не загружены, в файле ошибки:\nСтрока 3: полей 1, а в заголовке 2",
              title: "Ошибка импорта тегов" },
            { tag: "export", exporting: true, call: "qml_exportCsvTagsIec104", result: "", title: "" },
            { tag: "export refused", exporting: true, call: "qml_exportCsvTagsIec104",
              result: "Не удалось записать файл /x.csv", title: "Ошибка экспорта тегов" },
        ]
    }

    function test_csvButtons(data) {
        mainCode.resultCsv = data.result
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        verify(findChild(view, "buttonImportCsv").visible)
        verify(findChild(view, "buttonExportCsv").visible)
        mouseClick(findChild(view, data.exporting ? "buttonExportCsv" : "buttonImportCsv"))
        var dialog = findChild(view, "dialogCsv")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, data.exporting ? "Экспорт тегов в CSV" : "Импорт тегов из CSV")
        // The path offered: the tag file's name in "IO".
        compare(findChild(view, "fieldCsvPath").text, "IO/a.csv")
        typeInto(findChild(view, "fieldCsvPath"), "/tmp/tags.csv")
        mouseClick(dialog.standardButton(Dialog.Yes))
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf(data.call), [["/tmp/tags.csv"]])
        var box = findChild(view, "csvError")
        if (data.result === "") {
            compare(box.opened, false)
            return
        }
        tryCompare(box, "opened", true)
        compare(box.title, data.title)
        compare(box.text, data.result)
        mouseClick(box.standardButton(Dialog.Ok))
        tryCompare(box, "opened", false)
    }

    function test_csvButtonsNeedAFile() {
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "" })
        verify(!findChild(view, "buttonImportCsv").visible)
    }

    function test_addTag_data() {
        return [
            { tag: "accepted", result: true, error: false },
            { tag: "refused", result: false, error: true },
        ]
    }

    function test_addTag(data) {
        mainCode.resultAddTag = data.result
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var menu = rightClickTags(100)
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(0))
        var dialog = findChild(view, "dialogAddTag")
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldNewTag").placeholderText, "Имя тега")
        typeInto(findChild(view, "fieldNewTag"), "Ua")
        mouseClick(dialog.standardButton(Dialog.Yes))
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf("qml_addTag"), [["Ua"]])
        var box = findChild(view, "errorTag")
        if (!data.error)
            compare(findChild(view, "fieldNewTag").text, "")
        if (data.error) {
            tryCompare(box, "opened", true)
            compare(box.title, "Ошибка создания тега")
            compare(box.text, "Имя тега не задано или тег с таким именем уже создан")
            // After the error the dialog comes back with the refused name.
            mouseClick(box.standardButton(Dialog.Ok))
            tryCompare(dialog, "opened", true)
            compare(findChild(view, "fieldNewTag").text, "Ua")
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(findChild(view, "fieldNewTag").text, "")
            box.close()
            tryCompare(box, "visible", false)
        } else {
            verify(!box.opened)
        }
    }

    function test_moveTag_data() {
        return [
            { tag: "to the start", presses: 0, expected: [0, "T2", ""] },
            { tag: "to the end", presses: 1, expected: [1, "T2", ""] },
            { tag: "after a tag", presses: 2, expected: [2, "T2", "T1"] },
        ]
    }

    function test_moveTag(data) {
        fixture.fillTags(3)
        create("qrc:/SettingsIec104_table.qml", { io_file: true, nameFileOrNameObject: "a.io" })
        var row = tagRow(1)
        var menu = rightClickTags(row.y + row.height / 2)
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(1))
        var dialog = findChild(view, "dialogMoveTag")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Переместить тег T2")
        var mode = findChild(view, "comboMoveMode")
        var target = findChild(view, "comboMoveTarget")
        compare(mode.currentIndex, 0)
        verify(!target.visible)
        mode.forceActiveFocus()
        for (var i = 0; i < data.presses; ++i)
            keyClick(Qt.Key_Down)
        compare(target.visible, data.presses === 2)
        if (data.presses === 2) {
            compare(mainCode.callsOf("qml_getAllTagIec104").length, 1)
            compare(target.count, 3)
            compare(target.currentIndex, 0)
        }
        dialog.accept()
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf("qml_moveTag"), [data.expected])
    }

    function test_saveButton_data() {
        return [
            { tag: "tag file", io_file: true, name: "a.io" },
            { tag: "object", io_file: false, name: "ПС-1" },
        ]
    }

    function test_saveButton(data) {
        create("qrc:/SettingsIec104_table.qml", { io_file: data.io_file, nameFileOrNameObject: data.name })
        var saved = signalSpy.createObject(testCase, { target: view, signalName: "pushButtonSaveFileTags" })
        var button = findChild(view, "buttonSaveTags")
        compare(button.text, "Применить настройки тегов")
        mouseClick(button)
        compare(mainCode.callsOf("qml_saveFileTagsIec104"), [[data.name, data.io_file]])
        compare(saved.count, 1)
        saved.destroy()
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    // The section: the tag files and the table in tag-file mode.

    function fileRow(index) {
        var list = findChild(view, "fileList")
        tryVerify(function() { return list.itemAtIndex(index) !== null })
        return list.itemAtIndex(index)
    }

    function test_sectionStartsEmpty() {
        create("qrc:/SettingsIec104.qml")
        compare(findChild(view, "titleFile").text, "Файл тегов не выбран")
        compare(mainCode.callsOf("qml_getListFilesTagsIec104_io"), [[]])
        compare(findChild(view, "fileList").count, 2)
        var table = findChild(view, "iec104TagTable")
        compare(table.io_file, true)
        compare(table.countColumn, 8)
    }

    function test_selectFile() {
        create("qrc:/SettingsIec104.qml")
        mouseClick(fileRow(1), 20, fileRow(1).height / 2)
        compare(view.curFile, "ПС-2.io")
        compare(mainCode.callsOf("qml_setCurFileTagsIec104"), [["ПС-2.io", true]])
        compare(findChild(view, "titleFile").text, "Редактирование файла ПС-2.io")
        compare(findChild(view, "iec104TagTable").nameFileOrNameObject, "ПС-2.io")
        verify(findChild(fileRow(1), "curFileMarker").visible)
        verify(!findChild(fileRow(0), "curFileMarker").visible)
    }

    // An empty or hidden name never reaches MainCode (it would create "IO/.io").
    function test_createFileNameRefused_data() {
        return [
            { tag: "empty", text: "", error: "Имя файла не задано" },
            { tag: "blank", text: "   ", error: "Имя файла не задано" },
            { tag: "hidden", text: ".x", error: "Имя файла не может содержать символы / \\ : * ? \" < > | и начинаться с точки" },
        ]
    }

    function test_createFileNameRefused(data) {
        create("qrc:/SettingsIec104.qml")
        mouseClick(findChild(view, "buttonCreateFile"))
        var dialog = findChild(view, "dialogCreateFile")
        tryCompare(dialog, "opened", true)
        if (data.text !== "")
            typeInto(findChild(view, "fieldNewFile"), data.text)
        mouseClick(dialog.standardButton(Dialog.Yes))
        var box = findChild(view, "errorCreateFile")
        tryCompare(box, "opened", true)
        compare(box.text, data.error)
        compare(mainCode.callsOf("qml_createFileTagsIec104"), [])
        box.close()
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldNewFile").text, data.text)
        dialog.reject()
        tryCompare(dialog, "visible", false)
    }

    // Another file is loaded over unsaved edits only after the question:
    // save, discard or stay.
    function test_switchFileWithUnsavedEdits_data() {
        return [
            { tag: "stay", button: "unsavedStay", file: "ПС-1.io", saved: [] },
            { tag: "discard", button: "unsavedDiscard", file: "ПС-2.io", saved: [] },
            { tag: "apply", button: "unsavedApply", file: "ПС-2.io", saved: [["ПС-1.io", true]] },
        ]
    }

    function test_switchFileWithUnsavedEdits(data) {
        create("qrc:/SettingsIec104.qml")
        mouseClick(fileRow(0), 20, fileRow(0).height / 2)
        compare(view.curFile, "ПС-1.io")
        mainCode.tagsUnsaved = true
        mouseClick(fileRow(1), 20, fileRow(1).height / 2)
        var box = findChild(view, "unsavedTagsBox")
        tryCompare(box, "opened", true)
        compare(view.curFile, "ПС-1.io")
        mouseClick(findChild(box, data.button))
        tryCompare(box, "visible", false)
        compare(view.curFile, data.file)
        compare(mainCode.callsOf("qml_saveFileTagsIec104"), data.saved)
    }

    function test_leaveSectionWithUnsavedEdits() {
        create("qrc:/SettingsIec104.qml")
        compare(view.leaveTo(function() {}), true)
        mouseClick(fileRow(0), 20, fileRow(0).height / 2)
        mainCode.tagsUnsaved = true
        var left = false
        compare(view.leaveTo(function() { left = true }), false)
        var box = findChild(view, "unsavedTagsBox")
        tryCompare(box, "opened", true)
        mouseClick(findChild(box, "unsavedDiscard"))
        tryCompare(box, "visible", false)
        verify(left)
    }

    function test_createFile_data() {
        return [
            { tag: "created", result: "", selects: true },
            { tag: "exists", result: "Файл с именем IO/a.io уже создан", selects: false },
        ]
    }

    function test_createFile(data) {
        mainCode.resultCreateFile = data.result
        create("qrc:/SettingsIec104.qml")
        mouseClick(findChild(view, "buttonCreateFile"))
        var dialog = findChild(view, "dialogCreateFile")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Создать новый файл")
        typeInto(findChild(view, "fieldNewFile"), "a")
        mouseClick(dialog.standardButton(Dialog.Yes))
        tryCompare(dialog, "visible", false)
        compare(mainCode.callsOf("qml_createFileTagsIec104"), [["a"]])
        var box = findChild(view, "errorCreateFile")
        if (data.selects) {
            compare(view.curFile, "a.io")
            compare(findChild(view, "titleFile").text, "Редактирование файла a.io")
            compare(mainCode.callsOf("qml_setCurFileTagsIec104"), [["a.io", true]])
            compare(mainCode.callsOf("qml_getListFilesTagsIec104_io").length, 2)
            verify(!box.opened)
        } else {
            compare(view.curFile, "")
            tryCompare(box, "opened", true)
            compare(box.title, "Ошибка создания файла")
            compare(box.text, data.result)
            box.close()
            tryCompare(box, "visible", false)
            // The dialog comes back with the refused name.
            tryCompare(dialog, "opened", true)
            compare(findChild(view, "fieldNewFile").text, "a")
            dialog.reject()
            tryCompare(dialog, "visible", false)
        }
        // Opening again starts with an empty field.
        mouseClick(findChild(view, "buttonCreateFile"))
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "fieldNewFile").text, "")
        dialog.reject()
        tryCompare(dialog, "visible", false)
    }

    function test_deleteFile_data() {
        return [
            { tag: "the edited file", selected: 0, deleted: 0, clears: true },
            { tag: "another file", selected: 0, deleted: 1, clears: false },
        ]
    }

    function test_deleteFile(data) {
        create("qrc:/SettingsIec104.qml")
        mouseClick(fileRow(data.selected), 20, fileRow(data.selected).height / 2)
        var name = mainCode.filesTags[data.deleted]
        mouseClick(findChild(fileRow(data.deleted), "iconDeleteFile"))
        var box = findChild(view, "questionDeleteFile")
        tryCompare(box, "opened", true)
        compare(box.title, "Удалить файл")
        compare(box.text, "Вы действительно хотите удалить файл " + name)
        mouseClick(box.standardButton(Dialog.Yes))
        tryCompare(box, "visible", false)
        compare(mainCode.callsOf("qml_delFileTagsIec104"), [[name]])
        compare(mainCode.callsOf("qml_getListFilesTagsIec104_io").length, 2)
        if (data.clears) {
            compare(view.curFile, "")
            compare(findChild(view, "titleFile").text, "Файл тегов не выбран")
            compare(mainCode.callsOf("qml_setCurFileTagsIec104")[1], ["", true])
        } else {
            compare(view.curFile, mainCode.filesTags[data.selected])
            compare(mainCode.callsOf("qml_setCurFileTagsIec104").length, 1)
        }
    }

    function test_deleteQuestionNo() {
        create("qrc:/SettingsIec104.qml")
        mouseClick(findChild(fileRow(0), "iconDeleteFile"))
        var box = findChild(view, "questionDeleteFile")
        tryCompare(box, "opened", true)
        mouseClick(box.standardButton(Dialog.No))
        tryCompare(box, "visible", false)
        compare(mainCode.callsOf("qml_delFileTagsIec104"), [])
    }
}
