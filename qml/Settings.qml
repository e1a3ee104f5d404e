// Settings section: the listening ports, the objects with their devices and
// tags, and the user accounts. Works on the offline lists; the apply button
// writes them to the configuration files.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import BrumoObj 1.0
import BrumoUser 1.0
import "define_js.js" as DJS
import "checks_js.js" as CHK

Item {
    id: root
    objectName: "settings"

    // Ports shown on the first tab, read once when the view loads.
    property string portModem: ""
    property string portUser: ""

    // The Objects tab shows the tag table of one object instead of the list.
    property bool showTags: false

    // Context menu of the objects: what was right-clicked.
    // myMode: 0 an object row, 1 a device row, 2 the empty area below the rows.
    property string myObject: ""
    property string myDevice: ""
    property int myMode: 2

    // Context menu of the users.
    property string myLogin: ""
    property bool myOnlyAdd: true

    // State kept by the window while this view is reloaded after an add or a
    // delete (the wait view replaces it meanwhile): the current tab.
    property var viewState: null

    Component.onCompleted: {
        portModem = mainCode.qml_getPortModem()
        portUser = mainCode.qml_getPortUser()
    }

    onViewStateChanged: {
        if (viewState && viewState.settingsTab !== undefined)
            tabBar.currentIndex = viewState.settingsTab
    }

    // The field being edited, when its edit is not confirmed yet.
    function pendingField() {
        var item = root.Window.activeFocusItem
        return item && item.isMyTextField === true && item.pending ? item : null
    }

    // Confirms an edit typed but not confirmed with Enter, as the apply and
    // the leave question take it. False when the field refused it.
    function takePendingEdit() {
        var field = pendingField()
        return field === null || field.confirm()
    }

    // Whether something would be lost by leaving the view now.
    function hasUnapplied() {
        return pendingField() !== null || mainCode.qml_settingsUnapplied()
               || (showTags && mainCode.qml_tagsUnsaved(tagTable.nameFileOrNameObject, false))
    }

    // Called by the window before it leaves this view for another section:
    // true when nothing would be lost; otherwise asks and goes on later.
    function leaveTo(goOn) {
        if (!hasUnapplied())
            return true
        unsavedBox.ask("Настройки изменены, но не применены. Применить изменения?",
                       function() {
                           if (root.applySettings())
                               goOn()
                       },
                       function() {
                           mainCode.qml_discardSettings()
                           goOn()
                       })
        return false
    }

    // One error box shared by every case; the port case keeps the last title.
    function showError(text, title) {
        if (title !== undefined)
            errorBox.title = title
        errorBox.text = text
        errorBox.open()
    }

    // The port field hands over text; text that is not a whole number is 0.
    function portToInt(text) {
        var t = text.trim()
        return /^[+-]?[0-9]+$/.test(t) ? parseInt(t, 10) : 0
    }

    // Ports are compared as numbers ("017702" is port 17702) and stored
    // without leading zeros; the field's check lets only 1 to 65535 through.
    function samePort(text, stored) {
        return CHK.port(stored) === "" && CHK.toNumber(text) === CHK.toNumber(stored)
    }

    function confirmPortModem(newText) {
        if (samePort(newText, mainCode.qml_getPortUser())) {
            showError("Порты для подключения пользователей и БРУМО-МОДЕМов не могут быть одинаковыми")
            portModem = mainCode.qml_getPortModem()
        } else {
            var port = String(CHK.toNumber(newText))
            mainCode.qml_setPortModem(port)
            portModem = port
        }
    }

    function confirmPortUser(newText) {
        if (samePort(newText, mainCode.qml_getPortModem())) {
            showError("Порты для подключения пользователей и БРУМО-МОДЕМов не могут быть одинаковыми")
            portUser = mainCode.qml_getPortUser()
        } else {
            var port = String(CHK.toNumber(newText))
            mainCode.qml_setPortUser(port)
            portUser = port
        }
    }

    // False when an edit not confirmed yet was refused by its field's check:
    // nothing is applied then and the field says why.
    function askDeleteObject(name) {
        confirmBox.ask("Удалить объект", "Вы действительно хотите удалить объект " + name
                       + " вместе с его устройствами?", function() { mainCode.qml_delObject(name) })
    }

    function askDeleteDevice(nameObj, name) {
        confirmBox.ask("Удалить устройство", "Вы действительно хотите удалить устройство " + name
                       + " из объекта " + nameObj + "?",
                       function() { mainCode.qml_delDeviceInObject(nameObj, name) })
    }

    function askDeleteUser(login) {
        confirmBox.ask("Удалить пользователя", "Вы действительно хотите удалить пользователя " + login + "?",
                       function() { mainCode.qml_delUser(login) })
    }

    function openAddObject(nameObj) {
        root.myMode = nameObj === "" ? 2 : 0
        root.myObject = nameObj
        dialogAddObject.nameObj = nameObj
        dialogAddObject.open()
    }

    function applySettings() {
        if (!takePendingEdit())
            return false
        if (showTags) {
            tagTable.func_saveFileTags()
            showTags = false
        }
        mainCode.qml_pushButtonApplySettings()
        return true
    }

    // A dialog refused by a check or by MainCode opens again with what the
    // operator typed once the error box is closed.
    function refuseDialog(dialog, text, title) {
        dialog.keepInput = true
        errorBox.reopen = dialog
        showError(text, title)
    }

    TabBar {
        id: tabBar
        objectName: "settingsTabBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 50
        currentIndex: swipeView.currentIndex
        onCurrentIndexChanged: {
            root.showTags = false
            if (root.viewState)
                root.viewState.settingsTab = currentIndex
        }

        TabButton {
            text: "Общие настройки"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
            font.capitalization: Font.MixedCase
        }
        TabButton {
            text: "Объекты"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
            font.capitalization: Font.MixedCase
        }
        TabButton {
            text: "Пользователи"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
            font.capitalization: Font.MixedCase
        }
    }

    SwipeView {
        id: swipeView
        objectName: "settingsSwipeView"
        anchors.top: tabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonApply.top
        anchors.bottomMargin: 10
        clip: true
        interactive: false
        currentIndex: tabBar.currentIndex

        // General tab: the two listening ports.
        Item {
            Column {
                x: 20
                y: 20
                spacing: 10

                Row {
                    spacing: 10
                    MyLabel {
                        width: 380
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "TCP порт для подлкючения БРУМО-МОДЕМ:"
                    }
                    MyTextField {
                        id: fieldPortModem
                        objectName: "fieldPortModem"
                        width: 70
                        horizontalAlignment: TextInput.AlignHCenter
                        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                        check: CHK.port
                        curText: root.portModem
                        onMySignalEnter: root.confirmPortModem(newText)
                    }
                }

                Row {
                    spacing: 10
                    MyLabel {
                        width: 380
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "TCP порт для подлкючения Пользователей:"
                    }
                    MyTextField {
                        id: fieldPortUser
                        objectName: "fieldPortUser"
                        width: 70
                        horizontalAlignment: TextInput.AlignHCenter
                        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                        check: CHK.port
                        curText: root.portUser
                        onMySignalEnter: root.confirmPortUser(newText)
                    }
                }
            }
        }

        // Objects tab: objects with their devices, or the tags of one object.
        Item {
            ListView {
                id: listObjects
                objectName: "settingsObjectList"
                anchors.fill: parent
                clip: true
                visible: !root.showTags
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: BrumoObjModel {
                    id: modelObjects
                    list: list_BrumoObject_offline
                }

                delegate: Item {
                    id: objRow
                    objectName: "settingsObjectRow"
                    width: listObjects.width
                    height: rowContent.height

                    readonly property bool rowIsDevice: model.isDevice
                    readonly property string rowName: model.name
                    readonly property string rowParent: model.dev_nameParent

                    Item {
                        id: rowContent
                        anchors.right: parent.right
                        width: objRow.rowIsDevice ? parent.width - 50 : parent.width
                        height: objRow.rowIsDevice
                                ? Math.max(50, fieldDevName.implicitHeight + 10)
                                : Math.max(50, textObjName.implicitHeight + 10,
                                           textImei.implicitHeight + 10, textPort.implicitHeight + 10)

                        // Object row.
                        MyLabel {
                            id: textObjName
                            visible: !objRow.rowIsDevice
                            anchors.left: parent.left
                            anchors.leftMargin: 10
                            anchors.right: sepObj1.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.Wrap
                            text: "Наименование: " + model.name
                        }
                        Rectangle {
                            id: sepObj1
                            visible: !objRow.rowIsDevice
                            anchors.right: textImei.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: 1
                            color: DJS.colorGrey
                        }
                        MyLabel {
                            id: textImei
                            visible: !objRow.rowIsDevice
                            anchors.right: sepObj2.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 200
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "IMEI: " + model.obj_modemIMEI
                        }
                        Rectangle {
                            id: sepObj2
                            visible: !objRow.rowIsDevice
                            anchors.right: textPort.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: 1
                            color: DJS.colorGrey
                        }
                        MyLabel {
                            id: textPort
                            visible: !objRow.rowIsDevice
                            anchors.right: sepObj3.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 140
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "Порт МЭК-104: " + model.obj_portIec104
                        }
                        Rectangle {
                            id: sepObj3
                            visible: !objRow.rowIsDevice
                            anchors.right: fieldPollPeriod.left
                            anchors.rightMargin: 10
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: 1
                            color: DJS.colorGrey
                        }
                        // Seconds between the starts of two polling passes;
                        // empty or 0 polls continuously.
                        MyTextField {
                            id: fieldPollPeriod
                            objectName: "fieldPollPeriod"
                            visible: !objRow.rowIsDevice
                            anchors.right: sepObj4.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 150
                            horizontalAlignment: TextInput.AlignHCenter
                            placeholderText: "Период опроса, с"
                            validator: RegularExpressionValidator { regularExpression: /[0-9.,]{0,9}/ }
                            check: CHK.pollPeriod
                            curText: model.obj_pollPeriod
                            onMySignalEnter: model.obj_pollPeriod = CHK.pollPeriodText(newText)
                            ToolTip.visible: hovered && !activeFocus
                            ToolTip.text: "Период опроса, с (пусто или 0 - непрерывно)"
                            ToolTip.delay: 500
                        }
                        Rectangle {
                            id: sepObj4
                            visible: !objRow.rowIsDevice
                            anchors.right: buttonTags.left
                            anchors.rightMargin: 10
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: 1
                            color: DJS.colorGrey
                        }
                        MyButton {
                            id: buttonTags
                            objectName: "buttonTags"
                            visible: !objRow.rowIsDevice
                            anchors.right: buttonIec104.left
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 160
                            text: "Настроить теги"
                            onClicked: {
                                tagTable.nameFileOrNameObject = model.name
                                mainCode.qml_setCurFileTagsIec104(model.name, false)
                                root.showTags = true
                            }
                        }
                        // The object's IEC 104 settings: address, window, timers, masters.
                        MyButton {
                            id: buttonIec104
                            objectName: "buttonIec104"
                            visible: !objRow.rowIsDevice
                            anchors.right: buttonAddDevice.left
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 100
                            text: "МЭК 104"
                            onClicked: dialogIec104.openFor(objRow.rowName)
                        }
                        MyIconButton {
                            id: buttonAddDevice
                            objectName: "buttonAddDevice"
                            visible: !objRow.rowIsDevice
                            anchors.right: buttonDelRow.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: "+"
                            tip: "Добавить устройство"
                            onClicked: {
                                dialogAddDevice.nameObj = objRow.rowName
                                dialogAddDevice.open()
                            }
                        }
                        // Deletes the object or the device of the row.
                        MyIconButton {
                            id: buttonDelRow
                            objectName: "buttonDelRow"
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            iconSource: "qrc:/images/delete.png"
                            tip: objRow.rowIsDevice ? "Удалить устройство" : "Удалить объект"
                            onClicked: {
                                if (objRow.rowIsDevice)
                                    root.askDeleteDevice(objRow.rowParent, objRow.rowName)
                                else
                                    root.askDeleteObject(objRow.rowName)
                            }
                        }

                        // Device row: name and address edited in place.
                        MyTextField {
                            id: fieldDevName
                            objectName: "fieldDevName"
                            visible: objRow.rowIsDevice
                            anchors.left: parent.left
                            anchors.leftMargin: 10
                            anchors.right: sepDev.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            placeholderText: "Наименование"
                            check: CHK.name
                            curText: model.name
                            onMySignalEnter: model.name = newText
                        }
                        Rectangle {
                            id: sepDev
                            visible: objRow.rowIsDevice
                            anchors.right: fieldDevAddr.left
                            anchors.rightMargin: 10
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            anchors.margins: 5
                            width: 1
                            color: DJS.colorGrey
                        }
                        MyTextField {
                            id: fieldDevAddr
                            objectName: "fieldDevAddr"
                            visible: objRow.rowIsDevice
                            anchors.right: buttonDelRow.left
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 160
                            horizontalAlignment: TextInput.AlignHCenter
                            placeholderText: "ModbusRTU адрес"
                            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
                            check: CHK.modbusAddr
                            curText: model.dev_modbusAddr
                            onMySignalEnter: model.dev_modbusAddr = String(CHK.toNumber(newText))
                        }

                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.left: parent.left
                            anchors.right: parent.right
                            height: 1
                            color: DJS.colorGrey
                        }
                    }
                }
            }

            // Right clicks on the rows and on the empty area below them.
            MouseArea {
                id: areaObjects
                objectName: "areaObjects"
                anchors.fill: listObjects
                visible: !root.showTags
                acceptedButtons: Qt.RightButton
                onClicked: {
                    var idx = listObjects.indexAt(mouse.x + listObjects.contentX,
                                                  mouse.y + listObjects.contentY)
                    var row = idx >= 0 ? listObjects.itemAtIndex(idx) : null
                    if (row === null) {
                        root.myMode = 2
                        root.myObject = ""
                        root.myDevice = ""
                    } else if (row.rowIsDevice) {
                        root.myMode = 1
                        root.myObject = row.rowParent
                        root.myDevice = row.rowName
                    } else {
                        root.myMode = 0
                        root.myObject = row.rowName
                        root.myDevice = ""
                    }
                    menuObjects.popup(areaObjects, mouse.x, mouse.y)
                }
            }

            Menu {
                id: menuObjects
                objectName: "menuObjects"
                // Wide enough for the longest entry.
                width: 260

                MenuItem {
                    objectName: "menuAddObject"
                    text: "Добавить объект"
                    enabled: root.myMode === 0 || root.myMode === 2
                    onTriggered: {
                        dialogAddObject.nameObj = root.myObject
                        dialogAddObject.open()
                    }
                }
                MenuItem {
                    objectName: "menuAddDevice"
                    text: "Добавить устройство"
                    enabled: root.myMode === 0
                    onTriggered: {
                        dialogAddDevice.nameObj = root.myObject
                        dialogAddDevice.open()
                    }
                }
                MenuItem {
                    objectName: "menuDelete"
                    text: "Удалить"
                    enabled: root.myMode === 0 || root.myMode === 1
                    onTriggered: {
                        if (root.myMode === 0)
                            root.askDeleteObject(root.myObject)
                        else if (root.myMode === 1)
                            root.askDeleteDevice(root.myObject, root.myDevice)
                    }
                }
            }

            // The tags of one object; its save button closes it.
            SettingsIec104_table {
                id: tagTable
                objectName: "settingsTagTable"
                anchors.fill: parent
                anchors.leftMargin: 5
                anchors.rightMargin: 5
                visible: root.showTags
                io_file: false
                onPushButtonSaveFileTags: root.showTags = false
            }
        }

        // Users tab: the configured accounts.
        Item {
            ListView {
                id: listUsers
                objectName: "settingsUserList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: BrumoUserModel {
                    list: list_BrumoUser_offline
                }

                delegate: Item {
                    id: userRow
                    objectName: "settingsUserRow"
                    width: listUsers.width
                    height: Math.max(50, textLogin.implicitHeight + 10, textFio.implicitHeight + 10)

                    readonly property string rowLogin: model.login

                    MyLabel {
                        id: textLogin
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        wrapMode: Text.Wrap
                        text: "Логин: " + model.login
                    }
                    Rectangle {
                        id: sepUser
                        anchors.left: textLogin.right
                        anchors.leftMargin: 10
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.margins: 5
                        width: 1
                        color: DJS.colorGrey
                    }
                    MyLabel {
                        id: textFio
                        anchors.left: sepUser.right
                        anchors.leftMargin: 10
                        anchors.right: buttonDelUser.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "ФИО: " + model.FIO
                    }
                    MyIconButton {
                        id: buttonDelUser
                        objectName: "buttonDelUser"
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        iconSource: "qrc:/images/delete.png"
                        tip: "Удалить пользователя"
                        onClicked: root.askDeleteUser(userRow.rowLogin)
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        height: 1
                        color: DJS.colorGrey
                    }
                }
            }

            MouseArea {
                id: areaUsers
                objectName: "areaUsers"
                anchors.fill: listUsers
                acceptedButtons: Qt.RightButton
                onClicked: {
                    var idx = listUsers.indexAt(mouse.x + listUsers.contentX,
                                                mouse.y + listUsers.contentY)
                    var row = idx >= 0 ? listUsers.itemAtIndex(idx) : null
                    root.myLogin = row === null ? "" : row.rowLogin
                    root.myOnlyAdd = row === null
                    menuUsers.popup(areaUsers, mouse.x, mouse.y)
                }
            }

            Menu {
                id: menuUsers
                objectName: "menuUsers"
                // Wide enough for the longest entry.
                width: 260

                MenuItem {
                    objectName: "menuAddUser"
                    text: "Добавить пользователя"
                    onTriggered: dialogAddUser.open()
                }
                MenuItem {
                    objectName: "menuDelUser"
                    text: "Удалить пользователя"
                    enabled: !root.myOnlyAdd
                    onTriggered: root.askDeleteUser(root.myLogin)
                }
            }
        }
    }

    // What the context menus offer, on a visible button as well.
    MyButton {
        id: buttonAddItem
        objectName: "buttonAddItem"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        height: 50
        visible: (swipeView.currentIndex === 1 && !root.showTags) || swipeView.currentIndex === 2
        focusPolicy: Qt.NoFocus
        text: swipeView.currentIndex === 2 ? "Добавить пользователя" : "Добавить объект"
        onClicked: {
            if (swipeView.currentIndex === 2)
                dialogAddUser.open()
            else
                root.openAddObject("")
        }
    }

    MyButton {
        id: buttonApply
        objectName: "buttonApply"
        // Keeps the focus where it is, so that an edit not confirmed with
        // Enter is taken by the apply instead of being dropped.
        focusPolicy: Qt.NoFocus
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: 150
        height: 50
        text: "Применить"
        onClicked: root.applySettings()
    }

    // Add-object dialog; the position choice only when opened on an object row.
    Dialog {
        id: dialogAddObject
        objectName: "dialogAddObject"

        property string nameObj: ""
        // Set when the input was refused: the fields are kept for the retry.
        property bool keepInput: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        height: nameObj !== "" ? 350 : 300
        modal: true
        title: "Добавить объект"
        standardButtons: Dialog.No | Dialog.Yes

        onAboutToShow: {
            if (keepInput)
                return
            comboFileTags.model = mainCode.qml_getListFilesTagsIec104_io("Не используется")
            comboFileTags.currentIndex = 0
            comboPosition.currentIndex = 0
        }

        onAccepted: {
            var refused = CHK.name(fieldObjName.text) || CHK.port(fieldObjPort.text)
            if (refused !== "") {
                root.refuseDialog(dialogAddObject, refused, "Ошибка добавления объекта")
                return
            }
            var result
            if (root.myMode === 2)
                result = mainCode.qml_addObject(fieldObjName.text, fieldObjImei.text,
                                                root.portToInt(fieldObjPort.text),
                                                comboFileTags.currentText, 0, "")
            else
                result = mainCode.qml_addObject(fieldObjName.text, fieldObjImei.text,
                                                root.portToInt(fieldObjPort.text),
                                                comboFileTags.currentText,
                                                comboPosition.currentIndex, nameObj)
            if (result !== "")
                root.refuseDialog(dialogAddObject, result, "Ошибка добавления объекта")
        }

        onClosed: {
            if (keepInput)
                return
            fieldObjName.text = ""
            fieldObjImei.text = ""
            fieldObjPort.text = ""
            comboFileTags.currentIndex = 0
        }

        Column {
            anchors.fill: parent
            spacing: 4

            TextField {
                id: fieldObjName
                objectName: "fieldObjName"
                width: parent.width
                placeholderText: "Наименование"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldObjImei
                objectName: "fieldObjImei"
                width: parent.width
                placeholderText: "IMEI"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldObjPort
                objectName: "fieldObjPort"
                width: parent.width
                placeholderText: "порт МЭК 60870-5-104"
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            ComboBox {
                id: comboFileTags
                objectName: "comboFileTags"
                width: parent.width
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            ComboBox {
                id: comboPosition
                objectName: "comboPosition"
                width: parent.width
                visible: dialogAddObject.nameObj !== ""
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
                model: ["в конец", "перед " + dialogAddObject.nameObj, "после " + dialogAddObject.nameObj]
            }
        }
    }

    Dialog {
        id: dialogAddDevice
        objectName: "dialogAddDevice"

        property string nameObj: ""
        property bool keepInput: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        height: 200
        modal: true
        title: "Добавить устройство"
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            var refused = CHK.name(fieldDevNameNew.text) || CHK.modbusAddr(fieldDevAddrNew.text)
            if (refused !== "") {
                root.refuseDialog(dialogAddDevice, refused, "Ошибка добавления устройства")
                return
            }
            var result = mainCode.qml_addDeviceInObject(nameObj, fieldDevNameNew.text,
                                                        String(CHK.toNumber(fieldDevAddrNew.text)))
            if (result !== "")
                root.refuseDialog(dialogAddDevice, result, "Ошибка добавления устройства")
        }

        onClosed: {
            if (keepInput)
                return
            fieldDevNameNew.text = ""
            fieldDevAddrNew.text = ""
        }

        Column {
            anchors.fill: parent
            spacing: 4

            TextField {
                id: fieldDevNameNew
                objectName: "fieldDevNameNew"
                width: parent.width
                placeholderText: "Наименование"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldDevAddrNew
                objectName: "fieldDevAddrNew"
                width: parent.width
                placeholderText: "Modbus RTU адрес"
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
        }
    }

    // The IEC 104 settings of one object, stored in its row (written by the
    // apply button like every other change of an object).
    Dialog {
        id: dialogIec104
        objectName: "dialogIec104"

        property string nameObj: ""
        property bool keepInput: false

        function openFor(name) {
            nameObj = name
            var s = mainCode.qml_getSettingsIec104(name)
            fieldIecCa.text = s.commonAddress
            fieldIecK.text = s.k
            fieldIecW.text = s.w
            fieldIecT1.text = s.t1
            fieldIecT2.text = s.t2
            fieldIecT3.text = s.t3
            fieldIecMasters.text = s.allowedMasters
            fieldIecGroups.text = s.redundancyGroups
            fieldIecTlsCertificate.text = s.tlsCertificate
            fieldIecTlsPrivateKey.text = s.tlsPrivateKey
            fieldIecTlsCaCertificates.text = s.tlsCaCertificates
            open()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 520
        modal: true
        title: "Настройки МЭК 104: " + nameObj
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            keepInput = false
            var result = mainCode.qml_setSettingsIec104(nameObj, {
                "commonAddress": fieldIecCa.text, "k": fieldIecK.text, "w": fieldIecW.text,
                "t1": fieldIecT1.text, "t2": fieldIecT2.text, "t3": fieldIecT3.text,
                "allowedMasters": fieldIecMasters.text, "redundancyGroups": fieldIecGroups.text,
                "tlsCertificate": fieldIecTlsCertificate.text, "tlsPrivateKey": fieldIecTlsPrivateKey.text,
                "tlsCaCertificates": fieldIecTlsCaCertificates.text })
            if (result !== "")
                root.refuseDialog(dialogIec104, result, "Ошибка настроек МЭК 104")
        }

        Grid {
            anchors.fill: parent
            columns: 2
            columnSpacing: 10
            rowSpacing: 4
            verticalItemAlignment: Grid.AlignVCenter

            Label { text: "Общий адрес ASDU (1–65534)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecCa
                objectName: "fieldIecCa"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "k (кадров без подтверждения)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecK
                objectName: "fieldIecK"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "w (подтверждать после, ≤ 2k/3)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecW
                objectName: "fieldIecW"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "t1, с"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecT1
                objectName: "fieldIecT1"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,3}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "t2, с (меньше t1)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecT2
                objectName: "fieldIecT2"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,3}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "t3, с"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecT3
                objectName: "fieldIecT3"
                width: 150
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "Разрешённые мастера\n(IP или сеть, через запятую;\nпусто — любые)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecMasters
                objectName: "fieldIecMasters"
                width: 250
                placeholderText: "10.0.0.5, 192.168.1.0/24"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "Группы резервирования\n(группы через «|»;\nпусто — одна группа)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecGroups
                objectName: "fieldIecGroups"
                width: 250
                placeholderText: "10.0.0.5, 10.0.0.6 | 10.0.1.5"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            // TLS: three PEM files, relative to the folder Config; all three
            // or none (plain TCP).
            Label { text: "TLS: сертификат станции\n(файл PEM; пусто — без TLS)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecTlsCertificate
                objectName: "fieldIecTlsCertificate"
                width: 250
                placeholderText: "station.crt"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "TLS: закрытый ключ станции\n(файл PEM, без пароля)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecTlsPrivateKey
                objectName: "fieldIecTlsPrivateKey"
                width: 250
                placeholderText: "station.key"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            Label { text: "TLS: сертификаты ЦС мастеров\n(файл PEM)"; font.family: DJS.mainFamily; font.pointSize: DJS.mainPointSize }
            TextField {
                id: fieldIecTlsCaCertificates
                objectName: "fieldIecTlsCaCertificates"
                width: 250
                placeholderText: "masters-ca.crt"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
        }
    }

    Dialog {
        id: dialogAddUser
        objectName: "dialogAddUser"

        property bool keepInput: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        height: 280
        modal: true
        title: "Добавить пользователя"
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            var result
            if (fieldPassword.text !== fieldPasswordRepeat.text)
                result = "Введены разные пароли"
            else
                result = mainCode.qml_addUser(fieldLogin.text, fieldPassword.text, fieldFio.text)
            if (result !== "")
                root.refuseDialog(dialogAddUser, result, "Ошибка добавления пользователя")
        }

        onClosed: {
            if (keepInput)
                return
            fieldLogin.text = ""
            fieldPassword.text = ""
            fieldPasswordRepeat.text = ""
            fieldFio.text = ""
        }

        Column {
            anchors.fill: parent
            spacing: 0

            TextField {
                id: fieldLogin
                objectName: "fieldLogin"
                width: parent.width
                placeholderText: "Логин"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldPassword
                objectName: "fieldPassword"
                width: parent.width
                placeholderText: "Пароль"
                echoMode: TextInput.Password
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldPasswordRepeat
                objectName: "fieldPasswordRepeat"
                width: parent.width
                placeholderText: "Повторите пароль"
                echoMode: TextInput.Password
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
            TextField {
                id: fieldFio
                objectName: "fieldFio"
                width: parent.width
                placeholderText: "ФИО"
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
        }
    }

    MyMessageBox {
        id: errorBox
        objectName: "errorBox"
        icon: iconCritical

        // The dialog whose input was refused, opened again with that input.
        property var reopen: null

        onClosed: {
            var dialog = reopen
            reopen = null
            if (dialog) {
                dialog.open()
                dialog.keepInput = false
            }
        }
    }

    MyConfirmBox {
        id: confirmBox
        objectName: "confirmBox"
    }

    MyUnsavedBox {
        id: unsavedBox
        objectName: "unsavedBox"
    }
}
