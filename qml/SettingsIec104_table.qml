// The IEC 104 tag table over list_IecTagList. Tag-file mode (io_file true)
// edits a tag file in the IEC 104 section; object mode edits the tags of one
// object in the Settings view and adds the "use" column.
import QtQuick 2.15
import QtQuick.Controls 2.15
import Iec104Tag 1.0
import QtQuick.Window 2.15
import "define_js.js" as DJS
import "checks_js.js" as CHK

Item {
    id: table
    objectName: "tagTable"

    property bool io_file: true
    property string nameFileOrNameObject: ""

    property int hRow: 50
    property int indent: 5
    property int countColumn: io_file ? 8 : 9
    property int wMargin: 2
    property int wSeparator: 1
    property int wAddrDev: 80
    property int wModbusRTUaddr: 80
    property int wTypeModbusRTU: 100
    property int wFixPointOrBit: 90
    property int wIec104addr: 80
    property int wTypeTagIec104: 170
    property int wIec104spont: 100
    property int wIec104use: 100
    property int wNameTag: width - countColumn * (wSeparator + 2 * wMargin) - wMargin
                           - (wAddrDev + wModbusRTUaddr + wTypeModbusRTU + wFixPointOrBit
                              + wIec104addr + wTypeTagIec104 + wIec104spont
                              + (io_file ? 0 : wIec104use))

    // The tag the context menu acts on, and its row.
    property string nameTagForAction: ""
    property int indexTagForAction: -1

    signal pushButtonSaveFileTags()

    function func_saveFileTags() {
        if (!takePendingEdit())
            return false
        mainCode.qml_saveFileTagsIec104(nameFileOrNameObject, io_file)
        pushButtonSaveFileTags()
        return true
    }

    // The table's field being edited, when its edit is not confirmed yet.
    function pendingField() {
        var item = table.Window.activeFocusItem
        if (!item || item.isMyTextField !== true || !item.pending)
            return null
        for (var p = item.parent; p; p = p.parent)
            if (p === table)
                return item
        return null
    }

    // Confirms an edit typed but not confirmed with Enter; false when the
    // field refused it (it says why).
    function takePendingEdit() {
        var field = pendingField()
        return field === null || field.confirm()
    }

    // Whether saving now would change the file or the object's tags.
    function hasUnsaved() {
        return nameFileOrNameObject !== ""
               && (pendingField() !== null || mainCode.qml_tagsUnsaved(nameFileOrNameObject, io_file))
    }

    function askDeleteTag(name) {
        confirmDelTag.ask("Удалить тег", "Вы действительно хотите удалить тег " + name + "?",
                          function() { mainCode.qml_delTag(name) })
    }

    // Entered numbers: text that is not a number gives 0.
    function parseNumber(text, base) {
        var value = parseInt(text, base)
        return isNaN(value) ? 0 : value
    }

    // Column geometry: every column is followed by a margin, a separator and
    // a margin; the name column takes what the other columns leave.
    readonly property var columnWidths: {
        var w = [wNameTag, wAddrDev, wModbusRTUaddr, wTypeModbusRTU, wFixPointOrBit,
                 wIec104addr, wTypeTagIec104, wIec104spont]
        if (!io_file)
            w.push(wIec104use)
        return w
    }

    function colX(column) {
        var x = wMargin
        for (var k = 0; k < column && k < columnWidths.length; ++k)
            x += columnWidths[k] + 2 * wMargin + wSeparator
        return x
    }

    function sepX(column) {
        return colX(column) + columnWidths[column] + wMargin
    }

    // Header: one label per column, separators between them.
    Item {
        id: header
        objectName: "tagTableHeader"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: {
            var h = table.hRow
            for (var i = 0; i < headerLabels.count; ++i) {
                var cell = headerLabels.itemAt(i)
                if (cell !== null && cell.visible)
                    h = Math.max(h, cell.height + table.wMargin)
            }
            return h
        }

        Repeater {
            id: headerLabels
            model: ["Имя тега", "Адрес устройства\nModbus RTU", "Modbus RTU адрес (hex)",
                    "Тип\nпеременной", "Фикс. точка/\nНомер бита", "Адрес МЭК 104 (dec)",
                    "Тип данных", "Cпорадическая передача", "Использовать"]

            Item {
                objectName: "headerCell"
                readonly property string headerText: modelData
                visible: index < table.countColumn
                x: visible ? table.colX(index) : 0
                width: visible ? table.columnWidths[index] : 0
                height: label.implicitHeight + (buttonUseAll.active ? buttonUseAll.height + 4 : 0)
                anchors.verticalCenter: parent.verticalCenter

                MyLabel {
                    id: label
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    // At word boundaries; a word wider than its column
                    // makes the label's font smaller instead of being broken.
                    wrapMode: Text.WordWrap
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: 7
                    text: modelData
                }

                // Only the "use" column has a button under its label.
                Loader {
                    id: buttonUseAll
                    active: index === 8
                    anchors.top: label.bottom
                    anchors.topMargin: 4
                    width: parent.width
                    height: active ? implicitHeight : 0
                    sourceComponent: MyButton {
                        objectName: "buttonUseAll"
                        text: "Выделить\nвсе"
                        onClicked: mainCode.qml_useAllTagsIec104()
                    }
                }
            }
        }

        Repeater {
            model: table.countColumn
            Rectangle {
                x: table.sepX(index)
                y: table.indent
                width: table.wSeparator
                height: header.height - 2 * table.indent
                color: DJS.colorGrey
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: table.wSeparator
            color: DJS.colorGrey
        }
    }

    ListView {
        id: listTags
        objectName: "tagList"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonSave.top
        anchors.bottomMargin: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        model: Iec104TagModel {
            list: list_IecTagList
        }

        delegate: Item {
            id: tagRow
            objectName: "tagRow"
            width: listTags.width
            height: Math.max(table.hRow, fieldName.height + table.wMargin)

            readonly property string rowName: model.name
            // The row's roles, for the controls that have a model of their own.
            readonly property var rowModel: model

            MyTextField {
                id: fieldName
                objectName: "fieldName"
                x: table.colX(0)
                width: table.columnWidths[0] - buttonDelTag.width - 2
                anchors.verticalCenter: parent.verticalCenter
                elideIdle: true
                check: CHK.tagName
                curText: model.name
                onMySignalEnter: model.name = newText
            }
            MyIconButton {
                id: buttonDelTag
                objectName: "buttonDelTag"
                x: table.colX(0) + table.columnWidths[0] - width
                anchors.verticalCenter: parent.verticalCenter
                iconSource: "qrc:/images/delete.png"
                tip: "Удалить тег"
                onClicked: table.askDeleteTag(tagRow.rowName)
            }
            MyTextField {
                objectName: "fieldAddrDev"
                x: table.colX(1)
                width: table.columnWidths[1]
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: TextInput.AlignHCenter
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
                check: CHK.modbusAddr
                curText: String(model.addrDevModbusRTU)
                // The model turns the text into a number (0 when it is none).
                onMySignalEnter: model.addrDevModbusRTU = CHK.toNumber(newText)
            }
            MyTextField {
                objectName: "fieldAddrModbus"
                x: table.colX(2)
                width: table.columnWidths[2]
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: TextInput.AlignHCenter
                validator: RegularExpressionValidator { regularExpression: /[0-9a-fA-F]{0,5}/ }
                check: CHK.register
                curText: model.addrModbusRTU.toString(16)
                onMySignalEnter: model.addrModbusRTU = table.parseNumber(newText, 16)
            }
            ComboBox {
                objectName: "comboTypeModbus"
                x: table.colX(3)
                width: table.columnWidths[3]
                height: 40
                leftPadding: 4
                rightPadding: indicator ? indicator.width : 0
                anchors.verticalCenter: parent.verticalCenter
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
                model: ["bool", "uint16", "int16", "int32", "uint32", "float32"]
                currentIndex: tagRow.rowModel.typeModbusRTU
                onActivated: tagRow.rowModel.typeModbusRTU = index
            }
            MyTextField {
                objectName: "fieldFixPoint"
                x: table.colX(4)
                width: table.columnWidths[4]
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: TextInput.AlignHCenter
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,3}/ }
                check: CHK.bit
                curText: String(model.fixPointOrBit)
                onMySignalEnter: model.fixPointOrBit = table.parseNumber(newText, 10)
            }
            MyTextField {
                objectName: "fieldAddrIec104"
                x: table.colX(5)
                width: table.columnWidths[5]
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: TextInput.AlignHCenter
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,9}/ }
                check: CHK.ioa
                curText: String(model.addrIec104)
                onMySignalEnter: model.addrIec104 = table.parseNumber(newText, 10)
            }
            ComboBox {
                id: comboTypeIec104
                objectName: "comboTypeIec104"
                x: table.colX(6)
                width: table.columnWidths[6]
                height: 40
                leftPadding: 4
                rightPadding: indicator ? indicator.width - 12 : 0
                anchors.verticalCenter: parent.verticalCenter
                font.family: DJS.mainFamily
                font.pointSize: 10
                model: ["M_SP_NA_1 <1>", "M_ME_NB_1 <11>", "M_ME_NC_1 <13>", "C_SC_NA_1 <45>", "C_SE_NB_1 <49>"]
                // The longest label needs the whole width left by the arrow.
                contentItem: Text {
                    leftPadding: 2
                    text: comboTypeIec104.displayText
                    font: comboTypeIec104.font
                    color: comboTypeIec104.enabled ? "#000000" : DJS.colorGreyText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                // The list opens wide enough for the longest entry.
                popup.width: Math.max(width, 190)
                currentIndex: tagRow.rowModel.typeIec104
                onActivated: tagRow.rowModel.typeIec104 = index
            }
            CheckBox {
                objectName: "checkSpont"
                x: table.colX(7) + (table.columnWidths[7] - width) / 2
                anchors.verticalCenter: parent.verticalCenter
                checked: model.useSpont
                onToggled: model.useSpont = checked
            }
            CheckBox {
                objectName: "checkUse"
                visible: !table.io_file
                x: visible ? table.colX(8) + (table.columnWidths[8] - width) / 2 : 0
                anchors.verticalCenter: parent.verticalCenter
                checked: model.use
                onToggled: model.use = checked
            }

            Repeater {
                model: table.countColumn
                Rectangle {
                    x: table.sepX(index)
                    y: table.indent
                    width: table.wSeparator
                    height: tagRow.height - 2 * table.indent
                    color: DJS.colorGrey
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: table.wSeparator
                color: DJS.colorGrey
            }
        }
    }

    // Right clicks on a row act on its tag; below the last row only adding is
    // offered, and only when a file or an object is being edited.
    MouseArea {
        id: areaTags
        objectName: "areaTags"
        anchors.fill: listTags
        acceptedButtons: Qt.RightButton
        onClicked: {
            var idx = listTags.indexAt(mouse.x + listTags.contentX, mouse.y + listTags.contentY)
            var row = idx >= 0 ? listTags.itemAtIndex(idx) : null
            if (row !== null) {
                table.nameTagForAction = row.rowName
                table.indexTagForAction = idx
                menuTags.onRow = true
                menuTags.popup(areaTags, mouse.x, mouse.y)
            } else if (table.nameFileOrNameObject !== "") {
                menuTags.onRow = false
                menuTags.popup(areaTags, mouse.x, mouse.y)
            }
        }
    }

    Menu {
        id: menuTags
        objectName: "menuTags"
        width: 240

        property bool onRow: false

        MenuItem {
            objectName: "menuAddTag"
            text: "Добавить тег"
            onTriggered: dialogAddTag.open()
        }
        MenuItem {
            objectName: "menuMoveTag"
            text: "Переместить тег"
            enabled: menuTags.onRow
            onTriggered: dialogMoveTag.open()
        }
        MenuItem {
            objectName: "menuDelTag"
            text: "Удалить тег"
            enabled: menuTags.onRow
            onTriggered: table.askDeleteTag(table.nameTagForAction)
        }
        MenuItem {
            objectName: "menuIecOptions"
            text: "Метка времени и группа"
            enabled: menuTags.onRow
            onTriggered: dialogIecOptions.openFor(table.indexTagForAction)
        }
    }

    Dialog {
        id: dialogAddTag
        objectName: "dialogAddTag"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: "Добавить тег"
        standardButtons: Dialog.No | Dialog.Yes

        // Set while a refused name waits in the field for the retry.
        property bool keepInput: false

        onAccepted: {
            if (!mainCode.qml_addTag(fieldNewTag.text)) {
                keepInput = true
                errorTag.open()
            }
        }
        onClosed: {
            if (!keepInput)
                fieldNewTag.text = ""
        }

        TextField {
            id: fieldNewTag
            objectName: "fieldNewTag"
            width: parent.width
            placeholderText: "Имя тега"
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
        }
    }

    // The IEC 104 options of one tag: time tag on spontaneous changes and the
    // interrogation group. Written into the tag's row like the columns.
    Dialog {
        id: dialogIecOptions
        objectName: "dialogIecOptions"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: "Тег " + table.nameTagForAction
        standardButtons: Dialog.No | Dialog.Yes

        property int rowIndex: -1

        function openFor(index) {
            var row = listTags.itemAtIndex(index)
            if (row === null)
                return
            rowIndex = index
            checkTimeTag.checked = row.rowModel.timeTagIec104
            comboGroup.currentIndex = row.rowModel.groupIec104
            open()
        }
        onAccepted: {
            var row = listTags.itemAtIndex(rowIndex)
            if (row === null)
                return
            row.rowModel.timeTagIec104 = checkTimeTag.checked
            row.rowModel.groupIec104 = comboGroup.currentIndex
        }

        Column {
            width: parent.width
            spacing: 10

            CheckBox {
                id: checkTimeTag
                objectName: "checkTimeTag"
                text: "Спорадика с меткой времени (CP56Time2a)"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Row {
                spacing: 10
                MyLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Группа опроса"
                }
                ComboBox {
                    id: comboGroup
                    objectName: "comboGroup"
                    width: 160
                    font.family: DJS.mainFamily
                    font.pointSize: DJS.mainPointSize
                    model: ["Нет", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                            "16"]
                }
            }
        }
    }

    Dialog {
        id: dialogMoveTag
        objectName: "dialogMoveTag"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: "Переместить тег " + table.nameTagForAction
        standardButtons: Dialog.No | Dialog.Yes

        onAboutToShow: {
            comboMoveMode.currentIndex = 0
            comboMoveTarget.model = []
        }
        onAccepted: mainCode.qml_moveTag(comboMoveMode.currentIndex, table.nameTagForAction,
                                         comboMoveTarget.count > 0 ? comboMoveTarget.currentText : "")

        Column {
            width: parent.width
            spacing: 10

            ComboBox {
                id: comboMoveMode
                objectName: "comboMoveMode"
                width: parent.width
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
                model: ["В начало", "В конец", "После тега"]
                onActivated: {
                    if (index === 2) {
                        comboMoveTarget.model = mainCode.qml_getAllTagIec104()
                        comboMoveTarget.currentIndex = 0
                    }
                }
            }
            ComboBox {
                id: comboMoveTarget
                objectName: "comboMoveTarget"
                width: parent.width
                visible: comboMoveMode.currentIndex === 2
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
        }
    }

    MyMessageBox {
        id: errorTag
        objectName: "errorTag"
        icon: iconCritical
        title: "Ошибка создания тега"
        text: "Имя тега не задано или тег с таким именем уже создан"

        // The add dialog comes back with the refused name.
        onClosed: {
            if (dialogAddTag.keepInput) {
                dialogAddTag.open()
                dialogAddTag.keepInput = false
            }
        }
    }

    MyConfirmBox {
        id: confirmDelTag
        objectName: "confirmDelTag"
    }

    // What the context menu offers, on visible buttons as well.
    Row {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 10
        visible: table.nameFileOrNameObject !== ""

        MyButton {
            objectName: "buttonAddTag"
            focusPolicy: Qt.NoFocus
            text: "Добавить тег"
            onClicked: dialogAddTag.open()
        }
        MyButton {
            objectName: "buttonImportCsv"
            focusPolicy: Qt.NoFocus
            text: "Импорт из CSV"
            onClicked: table.openCsvDialog(false)
        }
        MyButton {
            objectName: "buttonExportCsv"
            focusPolicy: Qt.NoFocus
            text: "Экспорт в CSV"
            onClicked: table.openCsvDialog(true)
        }
    }

    // CSV: the tag list to and from a spreadsheet file, by its path (relative
    // paths from the server's working directory).
    function openCsvDialog(exporting) {
        dialogCsv.exporting = exporting
        if (fieldCsvPath.text === "")
            fieldCsvPath.text = "IO/" + table.nameFileOrNameObject.replace(/\.io$/, "") + ".csv"
        dialogCsv.open()
    }

    // Imports or exports with the chosen file; a failure is shown.
    function csvFileChosen(exporting, path) {
        if (exporting && !takePendingEdit())
            return
        var result = exporting ? mainCode.qml_exportCsvTagsIec104(path) : mainCode.qml_importCsvTagsIec104(path)
        if (result !== "") {
            csvError.title = exporting ? "Ошибка экспорта тегов" : "Ошибка импорта тегов"
            csvError.text = result
            csvError.open()
        }
    }

    Dialog {
        id: dialogCsv
        objectName: "dialogCsv"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 500
        modal: true
        property bool exporting: false
        title: exporting ? "Экспорт тегов в CSV" : "Импорт тегов из CSV"
        standardButtons: Dialog.No | Dialog.Yes
        onAccepted: table.csvFileChosen(exporting, fieldCsvPath.text)

        TextField {
            id: fieldCsvPath
            objectName: "fieldCsvPath"
            width: parent.width
            placeholderText: "Путь к файлу CSV"
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
        }
    }

    MyMessageBox {
        id: csvError
        objectName: "csvError"
        icon: iconCritical
    }

    MyButton {
        id: buttonSave
        objectName: "buttonSaveTags"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        // Keeps the focus in a field being edited, so that the save takes an
        // edit not confirmed with Enter.
        focusPolicy: Qt.NoFocus
        text: "Применить настройки тегов"
        onClicked: table.func_saveFileTags()
    }
}
