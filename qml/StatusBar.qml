// The state of the server at a glance, under the section views: running or
// stopped, the listening ports, objects online of those configured and the
// users connected.
import QtQuick 2.15
import BrumoObj 1.0
import BrumoUser 1.0
import "define_js.js" as DJS

Rectangle {
    id: bar

    property string portModem: ""
    property string portUser: ""
    property int objectsConfigured: 0
    property int objectsOnline: 0
    property int usersOnline: 0
    property string portsIec104: ""

    height: 28
    color: DJS.colorGrey

    function readPorts() {
        portModem = mainCode.qml_getPortModem()
        portUser = mainCode.qml_getPortUser()
    }

    function recount() {
        var configured = 0, online = 0, ports = []
        for (var i = 0; i < objectRows.count; ++i) {
            var row = objectRows.itemAt(i)
            if (row === null || row.isDevice)
                continue
            ++configured
            if (row.rowState > 0)
                ++online
            if (row.port !== "")
                ports.push(row.port)
        }
        objectsConfigured = configured
        objectsOnline = online
        portsIec104 = ports.join(", ")
        var users = 0
        for (var j = 0; j < userRows.count; ++j) {
            var user = userRows.itemAt(j)
            if (user !== null && user.rowState > 0)
                ++users
        }
        usersOnline = users
    }

    Component.onCompleted: readPorts()

    // Ports are changed in Settings; read again on a start or stop and on
    // every section change.
    readonly property bool serverRun: mainCode.BRUMOServerIsRun
    onServerRunChanged: readPorts()
    Connections {
        target: mainCode
        function onCurSectionChanged() { bar.readPorts() }
    }

    // Invisible rows that follow the online lists for the counts.
    Repeater {
        id: objectRows
        model: BrumoObjModel { list: list_BrumoObject_online }
        Item {
            readonly property bool isDevice: model.isDevice
            readonly property int rowState: model.state
            readonly property string port: model.obj_portIec104
            onRowStateChanged: bar.recount()
            Component.onCompleted: bar.recount()
            Component.onDestruction: bar.recount()
        }
    }
    Repeater {
        id: userRows
        model: BrumoUserModel { list: list_BrumoUser_online }
        Item {
            readonly property int rowState: model.state
            onRowStateChanged: bar.recount()
            Component.onCompleted: bar.recount()
            Component.onDestruction: bar.recount()
        }
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        Row {
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                width: 10
                height: 10
                radius: 5
                anchors.verticalCenter: parent.verticalCenter
                color: mainCode.BRUMOServerIsRun ? "#2e7d32" : "#9e9e9e"
            }
            MyLabel {
                objectName: "statusServer"
                text: mainCode.BRUMOServerIsRun ? "Сервер запущен" : "Сервер остановлен"
            }
        }
        MyLabel {
            objectName: "statusPorts"
            text: "Порт модемов: " + bar.portModem + "   Порт пользователей: " + bar.portUser
        }
        MyLabel {
            objectName: "statusObjects"
            text: "Объекты в сети: " + bar.objectsOnline + " из " + bar.objectsConfigured
        }
        MyLabel {
            objectName: "statusUsers"
            text: "Пользователи в сети: " + bar.usersOnline
        }
        MyLabel {
            objectName: "statusIec104"
            visible: bar.portsIec104 !== ""
            width: Math.max(0, bar.width - x - 20)
            elide: Text.ElideRight
            text: "Порты МЭК 104: " + bar.portsIec104
        }
    }
}
