// Settings section: the listening ports, the objects with their devices and
// tags, and the user accounts. Works on the offline lists; the apply button
// writes them to the configuration files.
import QtQuick 2.15
import QtQuick.Controls 2.15
import BrumoObj 1.0
import BrumoUser 1.0
import "define_js.js" as DJS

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

    Component.onCompleted: {
        portModem = mainCode.qml_getPortModem()
        portUser = mainCode.qml_getPortUser()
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

    function confirmPortModem(newText) {
        if (newText === mainCode.qml_getPortUser()) {
            showError("Порты для подключения пользователей и БРУМО-МОДЕМов не могут быть одинаковыми")
            portModem = mainCode.qml_getPortModem()
            fieldPortModem.curText = portModem
        } else {
            mainCode.qml_setPortModem(newText)
            portModem = newText
            fieldPortModem.curText = portModem
        }
    }

    function confirmPortUser(newText) {
        if (newText === mainCode.qml_getPortModem()) {
            showError("Порты для подключения пользователей и БРУМО-МОДЕМов не могут быть одинаковыми")
            portUser = mainCode.qml_getPortUser()
            fieldPortUser.curText = portUser
        } else {
            mainCode.qml_setPortUser(newText)
            portUser = newText
            fieldPortUser.curText = portUser
        }
    }

    function applySettings() {
        if (showTags) {
            tagTable.func_saveFileTags()
            showTags = false
        }
        mainCode.qml_pushButtonApplySettings()
    }

    TabBar {
        id: tabBar
        objectName: "settingsTabBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 50
        currentIndex: swipeView.currentIndex
        onCurrentIndexChanged: root.showTags = false

        TabButton {
            text: "Общие настройки"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
        }
        TabButton {
            text: "Объекты"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
        }
        TabButton {
            text: "Пользователи"
            height: tabBar.height
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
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
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 160
                            text: "Настроить теги"
                            onClicked: {
                                tagTable.nameFileOrNameObject = model.name
                                mainCode.qml_setCurFileTagsIec104(model.name, false)
                                root.showTags = true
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
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            width: 160
                            horizontalAlignment: TextInput.AlignHCenter
                            placeholderText: "ModbusRTU адрес"
                            curText: model.dev_modbusAddr
                            onMySignalEnter: model.dev_modbusAddr = newText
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
                            mainCode.qml_delObject(root.myObject)
                        else if (root.myMode === 1)
                            mainCode.qml_delDeviceInObject(root.myObject, root.myDevice)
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
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: "ФИО: " + model.FIO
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

                MenuItem {
                    objectName: "menuAddUser"
                    text: "Добавить пользователя"
                    onTriggered: dialogAddUser.open()
                }
                MenuItem {
                    objectName: "menuDelUser"
                    text: "Удалить пользователя"
                    enabled: !root.myOnlyAdd
                    onTriggered: mainCode.qml_delUser(root.myLogin)
                }
            }
        }
    }

    MyButton {
        id: buttonApply
        objectName: "buttonApply"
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

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        height: nameObj !== "" ? 350 : 300
        modal: true
        title: "Добавить объект"
        standardButtons: Dialog.No | Dialog.Yes

        onAboutToShow: {
            comboFileTags.model = mainCode.qml_getListFilesTagsIec104_io("Не используется")
            comboFileTags.currentIndex = 0
            comboPosition.currentIndex = 0
        }

        onAccepted: {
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
                root.showError(result, "Ошибка добавления объекта")
        }

        onClosed: {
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

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        height: 200
        modal: true
        title: "Добавить устройство"
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            var result = mainCode.qml_addDeviceInObject(nameObj, fieldDevNameNew.text, fieldDevAddrNew.text)
            if (result !== "")
                root.showError(result, "Ошибка добавления устройства")
        }

        onClosed: {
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
                font.family: DJS.mainFamily
                font.pointSize: DJS.mainPointSize
            }
        }
    }

    Dialog {
        id: dialogAddUser
        objectName: "dialogAddUser"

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
                root.showError(result, "Ошибка добавления пользователя")
        }

        onClosed: {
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
    }
}
