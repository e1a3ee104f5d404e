import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2

TestCase {
    id: testCase
    name: "Logs"
    width: 1180
    height: 600
    when: windowShown
    visible: true

    property var view: null

    function init() {
        mainCode.reset()
        fixture.clearAll()
        fixture.fillLogs(3, 300)
        fixture.clearWarnings()
        var component = Qt.createComponent("qrc:/Logs.qml")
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

    // The text of the line at the top edge of the lines list, and how far
    // that line sits from the edge.
    function topLine(list) {
        var y = list.contentY + 1
        var index = list.indexAt(10, y)
        var item = list.itemAtIndex(index)
        return { text: findChild(item, "lineText").text, offset: item.y - list.contentY }
    }

    function test_scrollBar() {
        var list = findChild(view, "linesView")
        var bar = findChild(view, "linesScrollBar")
        verify(bar !== null)
        verify(bar.visible)
        verify(bar.size < 1)
    }

    // New lines arriving while the operator reads further down: the line they
    // read stays where it was on the screen.
    function test_newLinesKeepScrolledPosition_data() {
        return [
            { tag: "one line", count: 1, index: 120, shift: -7 },
            { tag: "many lines", count: 40, index: 120, shift: -7 },
            // The newest line still partly in view.
            { tag: "scrolled a little", count: 2, index: 0, shift: 9 },
        ]
    }

    function test_newLinesKeepScrolledPosition(data) {
        var list = findChild(view, "linesView")
        list.positionViewAtIndex(data.index, ListView.Beginning)
        list.contentY += data.shift
        list.movementEnded()
        waitForRendering(view)
        var before = topLine(list)
        fixture.addNewLogLines(data.count)
        compare(list.count, 300 + data.count)
        waitForRendering(view)
        var after = topLine(list)
        compare(after.text, before.text)
        verify(Math.abs(after.offset - before.offset) < 1, before.offset + " -> " + after.offset)
        // A second batch keeps it as well.
        fixture.addNewLogLines(3)
        waitForRendering(view)
        compare(topLine(list).text, before.text)
    }

    // At the newest line the new lines come into view on top.
    function test_newLinesShownAtTop() {
        var list = findChild(view, "linesView")
        compare(topLine(list).text, "line 300")
        fixture.addNewLogLines(2)
        waitForRendering(view)
        compare(list.count, 302)
        tryVerify(function() { return topLine(list).text === "line 302" })
    }

    // Choosing a day loads it and leaves the days panel open.
    function test_dayChosenPanelStaysOpen() {
        var panel = findChild(view, "daysPanel")
        verify(!panel.visible)
        mouseClick(findChild(view, "daysButton"))
        tryCompare(panel, "visible", true)
        var days = findChild(view, "daysView")
        tryVerify(function() { return days.itemAtIndex(1) !== null })
        mouseClick(days.itemAtIndex(1))
        compare(mainCode.callsOf("qml_setLogDate"), [["19.03.2026"]])
        verify(panel.visible)
    }
}
