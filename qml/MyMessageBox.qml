// Centred modal message box with a critical-error or question icon, used by
// the Settings and IEC 104 views for their error and question boxes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

Dialog {
    id: box

    readonly property int iconCritical: 0
    readonly property int iconQuestion: 1

    property string text: ""
    property int icon: iconCritical

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(520, parent ? parent.width - 40 : 520)
    standardButtons: Dialog.Ok

    contentItem: Item {
        implicitHeight: Math.max(iconCircle.height, textMessage.implicitHeight)

        Rectangle {
            id: iconCircle
            width: 40
            height: 40
            radius: 20
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            color: box.icon === box.iconQuestion ? DJS.mainColor : "#d32f2f"

            Text {
                anchors.centerIn: parent
                text: box.icon === box.iconQuestion ? "?" : "!"
                color: "white"
                font.family: DJS.mainFamily
                font.pointSize: 18
                font.bold: true
            }
        }

        MyLabel {
            id: textMessage
            objectName: "messageText"
            anchors.left: iconCircle.right
            anchors.leftMargin: 15
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: box.text
        }
    }
}
