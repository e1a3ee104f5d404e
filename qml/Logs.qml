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
        // further down, the lines they read stay where they are; at the top
        // the new lines come into view.
        property bool atNewest: true
        property real keptFromEnd: 0
        onMovementEnded: atNewest = contentY <= originY + 1
        onContentYChanged: {
            if (!moving && !flicking && !dragging)
                return
            atNewest = contentY <= originY + 1
        }
        Connections {
            target: linesView.model
            function onRowsAboutToBeInserted(parent, first, last) {
                if (first !== 0)
                    return
                linesView.atNewest = linesView.contentY <= linesView.originY + 1
                linesView.keptFromEnd = linesView.originY + linesView.contentHeight - linesView.contentY
            }
            function onRowsInserted(parent, first, last) {
                if (first !== 0)
                    return
                linesView.forceLayout()
                if (linesView.atNewest)
                    linesView.positionViewAtBeginning()
                else
                    linesView.contentY = linesView.originY + linesView.contentHeight - linesView.keptFromEnd
            }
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
