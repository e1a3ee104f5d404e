// Online section: live state of the objects and users of the running server,
// with the button that starts and stops it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import BrumoObj 1.0
import BrumoUser 1.0
import "define_js.js" as DJS

Item {
    id: root
    objectName: "online"

    function stateImage(state) {
        if (state === 1)
            return "qrc:/images/state_green.png"
        // A user at work on an object is no alarm: blue, not red.
        if (state === 2)
            return "qrc:/images/state_blue.png"
        return "qrc:/images/state_black.png"
    }

    // What the lamp colours mean, under the state of the row.
    readonly property string lampLegend: "\nЧёрный: не в сети\nЗелёный: в сети\nСиний: подключен пользователь"

    function userStateTooltip(state) {
        switch (state) {
        case 0: return "Пользователь не в сети"
        case 1: return "Пользователь в сети"
        case 2: return "Пользователь в сети, подключен к объекту"
        }
        return "Неизвестный статус"
    }

    function askDisconnect(login) {
        confirmBox.ask("Отключить пользователя", "Вы действительно хотите отключить пользователя " + login + "?",
                       function() { mainCode.qml_disconnectUser(login) })
    }

    function objectStateTooltip(state) {
        switch (state) {
        case 0: return "Объект не в сети"
        case 1: return "Объект в сети, подключен к серверу"
        case 2: return "Объект в сети. К объекту подлючен пользователь"
        }
        return "Неизвестный статус"
    }

    function objectStateText(state, login, fio) {
        if (state === 1)
            return "Объект в сети"
        if (state === 2)
            return "Объект в сети. Подключен пользователь: логин = " + login + "; ФИО = " + fio
        return "Объект не в сети"
    }

    function userStateText(state, object) {
        if (state === 1)
            return "В сети"
        if (state === 2)
            return "В ести. Подключен к объекту: " + object
        return "Не в сети"
    }

    TabBar {
        id: tabBar
        objectName: "onlineTabBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 50
        currentIndex: swipeView.currentIndex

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
        objectName: "onlineSwipeView"
        anchors.top: tabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonStartStop.top
        anchors.bottomMargin: 10
        clip: true
        visible: mainCode.BRUMOServerIsRun
        currentIndex: tabBar.currentIndex

        // Objects page: object rows, each followed by its device rows.
        Item {
            ListView {
                id: listObjects
                objectName: "onlineObjectList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: BrumoObjModel {
                    list: list_BrumoObject_online
                }

                delegate: Item {
                    id: objRow
                    objectName: "onlineObjectRow"
                    width: listObjects.width
                    visible: !model.isDevice || model.dev_show
                    height: !visible ? 0
                                     : isObject ? Math.max(50, Math.max(textName.implicitHeight,
                                                                        textImei.implicitHeight,
                                                                        textState.implicitHeight) + 10)
                                                : Math.max(50, textName.implicitHeight + 10)

                    readonly property bool isObject: !model.isDevice

                    Image {
                        id: lamp
                        objectName: "lamp"
                        visible: objRow.isObject
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        source: root.stateImage(model.state)
                        fillMode: Image.PreserveAspectFit
                        mipmap: true

                        MouseArea {
                            id: lampArea
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                        ToolTip.visible: lampArea.containsMouse
                        ToolTip.text: root.objectStateTooltip(model.state) + root.lampLegend
                    }

                    MyLabel {
                        id: textName
                        objectName: "rowName"
                        anchors.left: objRow.isObject ? lamp.right : parent.left
                        anchors.leftMargin: objRow.isObject ? 10 : 40
                        anchors.right: objRow.isObject ? sep1.left : parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: objRow.isObject ? model.name
                                              : model.name + ", Modbus адрес: " + model.dev_modbusAddr
                    }

                    Rectangle {
                        id: sep1
                        visible: objRow.isObject
                        anchors.right: textImei.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.topMargin: 5
                        anchors.bottomMargin: 5
                        width: 1
                        color: DJS.colorGrey
                    }

                    MyLabel {
                        id: textImei
                        visible: objRow.isObject
                        anchors.right: sep2.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 200
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "IMEI: " + model.obj_modemIMEI
                    }

                    Rectangle {
                        id: sep2
                        visible: objRow.isObject
                        anchors.right: textState.left
                        anchors.rightMargin: 10
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.topMargin: 5
                        anchors.bottomMargin: 5
                        width: 1
                        color: DJS.colorGrey
                    }

                    MyLabel {
                        id: textState
                        objectName: "rowState"
                        visible: objRow.isObject
                        anchors.right: iconDisconnect.visible ? iconDisconnect.left : arrow.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(420, objRow.width / 3)
                        wrapMode: Text.Wrap
                        text: root.objectStateText(model.state, model.login, model.fio)
                    }

                    Image {
                        id: iconDisconnect
                        objectName: "objectDisconnect"
                        visible: objRow.isObject && model.state === 2
                        anchors.right: arrow.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        source: "qrc:/images/disconnect.png"
                        fillMode: Image.PreserveAspectFit
                        mipmap: true

                        MouseArea {
                            id: disconnectArea
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.askDisconnect(model.login)
                        }
                        ToolTip.visible: disconnectArea.containsMouse
                        ToolTip.text: "Отключить пользователя " + model.login
                        ToolTip.delay: 500
                    }

                    Image {
                        id: arrow
                        objectName: "rollUpArrow"
                        visible: objRow.isObject
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        source: "qrc:/images/back_black.png"
                        fillMode: Image.PreserveAspectFit
                        mipmap: true
                        rotation: model.rollUp ? 90 : -90

                        MouseArea {
                            id: arrowArea
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton
                            cursorShape: Qt.PointingHandCursor
                            onClicked: mainCode.qml_setRollUpForObject(model.name, !model.rollUp, true)
                        }
                        ToolTip.visible: arrowArea.containsMouse
                        ToolTip.text: model.rollUp ? "Свернуть устройства" : "Показать устройства"
                        ToolTip.delay: 500
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 10
                        height: 1
                        color: DJS.colorGrey
                    }
                }
            }
        }

        // Users page: every account with its online state.
        Item {
            ListView {
                id: listUsers
                objectName: "onlineUserList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: BrumoUserModel {
                    list: list_BrumoUser_online
                }

                delegate: Item {
                    id: userRow
                    objectName: "onlineUserRow"
                    width: listUsers.width
                    height: Math.max(50, Math.max(textLogin.implicitHeight, textFio.implicitHeight,
                                                  textUserState.implicitHeight) + 10)

                    Image {
                        id: userLamp
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        source: root.stateImage(model.state)
                        fillMode: Image.PreserveAspectFit
                        mipmap: true

                        MouseArea {
                            id: userLampArea
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                        ToolTip.visible: userLampArea.containsMouse
                        ToolTip.text: root.userStateTooltip(model.state) + root.lampLegend
                    }

                    MyLabel {
                        id: textLogin
                        anchors.left: userLamp.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        wrapMode: Text.Wrap
                        text: model.login
                    }

                    MyLabel {
                        id: textFio
                        anchors.left: textLogin.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 250
                        wrapMode: Text.Wrap
                        text: model.FIO
                    }

                    MyLabel {
                        id: textUserState
                        objectName: "userState"
                        anchors.left: textFio.right
                        anchors.leftMargin: 10
                        anchors.right: userDisconnect.visible ? userDisconnect.left : parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.Wrap
                        text: root.userStateText(model.state, model.object)
                    }

                    Image {
                        id: userDisconnect
                        objectName: "userDisconnect"
                        visible: model.state === 2
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        source: "qrc:/images/disconnect.png"
                        fillMode: Image.PreserveAspectFit
                        mipmap: true

                        MouseArea {
                            id: disconnectArea
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.askDisconnect(model.login)
                        }
                        ToolTip.visible: disconnectArea.containsMouse
                        ToolTip.text: "Отключить пользователя " + model.login
                        ToolTip.delay: 500
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 10
                        height: 1
                        color: DJS.colorGrey
                    }
                }
            }
        }
    }

    MyButton {
        id: buttonStartStop
        objectName: "buttonStartStop"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: 160
        text: mainCode.BRUMOServerIsRun ? "Остановить" : "Запустить"
        Material.background: mainCode.BRUMOServerIsRun ? "#d32f2f" : "#388e3c"
        Material.foreground: "white"
        onClicked: {
            if (mainCode.BRUMOServerIsRun)
                confirmBox.ask("Остановить сервер",
                               "Вы действительно хотите остановить сервер? Все модемы и пользователи будут отключены.",
                               function() { mainCode.qml_stopServer() })
            else
                mainCode.qml_startServer()
        }
    }

    MyConfirmBox {
        id: confirmBox
        objectName: "confirmBox"
    }
}
