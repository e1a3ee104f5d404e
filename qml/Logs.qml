import QtQuick 2.15
import QtQuick.Controls 2.15
import MyLogs 1.0
import "define_js.js" as DJS

// The event log: a header with the shown day, the day's lines newest first,
// and a panel listing the days that have a log.
Item {
    id: logsView
    objectName: "logsView"

    property bool daysOpen: false

    Rectangle {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 50
        color: DJS.colorGrey

        AbstractButton {
            id: daysButton
            objectName: "daysButton"
            anchors.left: parent.left
            anchors.top: parent.top
            width: header.height
            height: header.height
            padding: 12
            onClicked: logsView.daysOpen = !logsView.daysOpen
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: logsView.daysOpen ? "Скрыть список дней" : "Показать дни, за которые есть журнал"

            contentItem: Image {
                source: "qrc:/images/back_black.png"
                fillMode: Image.PreserveAspectFit
                sourceSize.width: 128
                sourceSize.height: 128
                rotation: logsView.daysOpen ? 0 : 180
            }
        }

        MyLabel {
            anchors.centerIn: parent
            text: mainCode.currentDateLogs
        }
    }

    ListView {
        id: linesView
        objectName: "linesView"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "linesScrollBar"
            policy: ScrollBar.AlwaysOn
        }
        model: LogsModel {
            list: list_LogsOnDate
        }

        // New lines arrive on top (newest first). While the operator reads
        // further down, the line at the top edge stays where it is on the
        // screen; at the newest line the new lines come into view.
        property int keptIndex: -1
        property real keptOffset: 0
        Connections {
            target: linesView.model
            function onRowsAboutToBeInserted(parent, first, last) {
                linesView.keptIndex = -1
                if (first !== 0 || linesView.contentY <= linesView.originY)
                    return
                var index = linesView.indexAt(10, linesView.contentY + 1)
                var item = index >= 0 ? linesView.itemAtIndex(index) : null
                if (item === null)
                    return
                linesView.keptIndex = index
                linesView.keptOffset = item.y - linesView.contentY
            }
            function onRowsInserted(parent, first, last) {
                if (first !== 0 || linesView.keptIndex < 0)
                    return
                linesView.keptIndex += last - first + 1
                // Once the list has placed the new rows.
                Qt.callLater(linesView.restoreKept)
            }
        }

        function restoreKept() {
            var index = keptIndex
            keptIndex = -1
            if (index < 0 || index >= count)
                return
            // The list's own placing of the new rows first.
            forceLayout()
            var item = itemAtIndex(index)
            if (item === null) {
                positionViewAtIndex(index, ListView.Beginning)
                item = itemAtIndex(index)
            }
            if (item !== null)
                contentY = item.y - keptOffset
        }

        delegate: Item {
            width: linesView.width
            height: Math.max(timeLabel.height, textLabel.height) + 10

            MyLabel {
                id: timeLabel
                x: 10
                width: 100
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: model.date
            }

            MyLabel {
                id: textLabel
                objectName: "lineText"
                x: timeLabel.x + timeLabel.width + 10
                width: parent.width - x - 10
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: model.text
            }

            Rectangle {
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 1
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 10
                height: 1
                color: DJS.colorGrey
            }
        }
    }

    Rectangle {
        id: daysPanel
        objectName: "daysPanel"
        visible: logsView.daysOpen
        anchors.left: parent.left
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: 150
        color: DJS.colorGrey

        ListView {
            id: daysView
            objectName: "daysView"
            anchors.fill: parent
            clip: true
            model: LogsModel {
                list: list_DatesLogs
            }

            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                width: daysView.width
                height: dayLabel.height + 10

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.width - 10
                    height: parent.height - 2
                    radius: 5
                    border.color: DJS.mainColorDark
                    border.width: 1
                    color: DJS.mainColorLow

                    MyLabel {
                        id: dayLabel
                        anchors.centerIn: parent
                        text: model.date
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: mainCode.qml_setLogDate(model.date)
                }
            }
        }
    }
}
