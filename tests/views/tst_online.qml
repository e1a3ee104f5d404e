import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

TestCase {
    id: testCase
    name: "Online"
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
        fixture.clearWarnings()
        var component = Qt.createComponent("qrc:/Online.qml")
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

    function objectRow(index) {
        var list = findChild(view, "onlineObjectList")
        tryVerify(function() { return list.itemAtIndex(index) !== null })
        return list.itemAtIndex(index)
    }

    function test_hiddenDeviceRowTakesNoHeight() {
        var shown = objectRow(1)
        var hidden = objectRow(2)
        var next = objectRow(3)
        verify(shown.visible)
        verify(shown.height >= 50)
        verify(!hidden.visible)
        compare(hidden.height, 0)
        // The object after the hidden device starts right where it would.
        compare(next.y, hidden.y)
        compare(next.y, shown.y + shown.height)

        fixture.setDeviceShown(2, true)
        tryVerify(function() { return objectRow(2).height >= 50 })
        verify(objectRow(2).visible)
        tryVerify(function() { return objectRow(3).y === objectRow(2).y + objectRow(2).height })
    }

    function test_rowTexts() {
        compare(findChild(objectRow(0), "rowState").text,
                "Объект в сети. Подключен пользователь: логин = ivanov; ФИО = Иванов Иван Иванович")
        compare(findChild(objectRow(3), "rowState").text, "Объект не в сети")
        compare(findChild(objectRow(1), "rowName").text, "МР5, Modbus адрес: 1")
        compare(findChild(objectRow(0), "rowName").text, "ПС-1")
        // A user at work is no alarm: the lamp is blue, its tooltip has the legend.
        verify(String(findChild(objectRow(0), "lamp").source).endsWith("state_blue.png"))
        verify(findChild(objectRow(0), "lamp").ToolTip.text.indexOf("Синий: подключен пользователь") > 0)
        verify(String(findChild(objectRow(3), "lamp").source).endsWith("state_black.png"))
        verify(findChild(objectRow(0), "objectDisconnect").visible)
        verify(!findChild(objectRow(3), "objectDisconnect").visible)
        compare(objectRow(0).height >= 50, true)
    }

    function test_stateTexts_data() {
        return [
            { tag: "object 0", fn: "objectStateTooltip", state: 0, text: "Объект не в сети" },
            { tag: "object 1", fn: "objectStateTooltip", state: 1, text: "Объект в сети, подключен к серверу" },
            { tag: "object 2", fn: "objectStateTooltip", state: 2, text: "Объект в сети. К объекту подлючен пользователь" },
            { tag: "object 7", fn: "objectStateTooltip", state: 7, text: "Неизвестный статус" },
            { tag: "user 0", fn: "userStateText", state: 0, text: "Не в сети" },
            { tag: "user 1", fn: "userStateText", state: 1, text: "В сети" },
            { tag: "user 2", fn: "userStateText", state: 2, text: "В ести. Подключен к объекту: ПС-1" },
            { tag: "objstate 1", fn: "objectStateText", state: 1, text: "Объект в сети" },
            { tag: "objstate 5", fn: "objectStateText", state: 5, text: "Объект не в сети" },
        ]
    }

    function test_stateTexts(data) {
        if (data.fn === "userStateText")
            compare(view.userStateText(data.state, "ПС-1"), data.text)
        else if (data.fn === "objectStateText")
            compare(view.objectStateText(data.state, "l", "f"), data.text)
        else
            compare(view.objectStateTooltip(data.state), data.text)
    }

    function test_usersPage() {
        var tabs = findChild(view, "onlineTabBar")
        tabs.currentIndex = 1
        var list = findChild(view, "onlineUserList")
        tryVerify(function() { return Math.abs(list.mapToItem(view, 0, 0).x) < 0.5 })
        tryVerify(function() { return list.itemAtIndex(2) !== null })
        compare(findChild(list.itemAtIndex(2), "userState").text, "В ести. Подключен к объекту: ПС-1")
        compare(findChild(list.itemAtIndex(1), "userState").text, "В сети")
        compare(findChild(list.itemAtIndex(0), "userState").text, "Не в сети")
        verify(!findChild(list.itemAtIndex(0), "userDisconnect").visible)
        var icon = findChild(list.itemAtIndex(2), "userDisconnect")
        verify(icon.visible)
        mouseClick(icon)
        answerConfirm(true, "Вы действительно хотите отключить пользователя ivanov?")
        compare(mainCode.callsOf("qml_disconnectUser"), [["ivanov"]])
    }

    // The question before an action; yes or no clicked on it.
    function answerConfirm(yes, text) {
        var box = findChild(view, "confirmBox")
        tryCompare(box, "opened", true)
        if (text !== undefined)
            compare(box.text, text)
        // Qt's own button texts are Russian like the rest of the window.
        compare(box.standardButton(Dialog.Yes).text, "Да")
        compare(box.standardButton(Dialog.No).text, "Нет")
        mouseClick(box.standardButton(yes ? Dialog.Yes : Dialog.No))
        tryCompare(box, "visible", false)
    }

    function test_rollUpArrow() {
        var arrow = findChild(objectRow(0), "rollUpArrow")
        compare(arrow.rotation, 90)
        compare(findChild(objectRow(3), "rollUpArrow").rotation, -90)
        mouseClick(arrow)
        compare(mainCode.callsOf("qml_setRollUpForObject"), [["ПС-1", false, true]])
        mouseClick(findChild(objectRow(3), "rollUpArrow"))
        compare(mainCode.callsOf("qml_setRollUpForObject")[1], ["ПС-2", true, true])
    }

    function test_disconnectFromObjectRow_data() {
        return [ { tag: "no", yes: false, calls: [] }, { tag: "yes", yes: true, calls: [["ivanov"]] } ]
    }

    function test_disconnectFromObjectRow(data) {
        mouseClick(findChild(objectRow(0), "objectDisconnect"))
        compare(mainCode.callsOf("qml_disconnectUser"), [])
        answerConfirm(data.yes, "Вы действительно хотите отключить пользователя ivanov?")
        compare(mainCode.callsOf("qml_disconnectUser"), data.calls)
    }

    function test_startStop_data() {
        return [
            { tag: "running", run: true, text: "Остановить", call: "qml_stopServer", other: "qml_startServer",
              ask: true, yes: true },
            { tag: "running, stop not confirmed", run: true, text: "Остановить", call: "", other: "qml_stopServer",
              ask: true, yes: false },
            { tag: "stopped", run: false, text: "Запустить", call: "qml_startServer", other: "qml_stopServer",
              ask: false },
        ]
    }

    function test_startStop(data) {
        mainCode.BRUMOServerIsRun = data.run
        var button = findChild(view, "buttonStartStop")
        compare(button.text, data.text)
        compare(button.width, 160)
        compare(findChild(view, "onlineSwipeView").visible, data.run)
        mouseClick(button)
        // Stopping cuts every modem and user off: it is asked first.
        if (data.ask)
            answerConfirm(data.yes)
        if (data.call !== "")
            compare(mainCode.callsOf(data.call).length, 1)
        compare(mainCode.callsOf(data.other).length, 0)
    }
}
