import QtQuick 2.15
import "define_js.js" as DJS

// A white box with a centred, wrapping multi-line edit and a grey placeholder
// while it is empty. It grows with its text, never below height_min.
Rectangle {
    id: box

    property alias text: edit.text
    property color colorText: "black"
    property int height_min: 38
    property string placeholderText: "Enter text here..."

    color: "white"
    height: Math.max(height_min, edit.contentHeight + 10)

    TextEdit {
        id: edit
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: TextEdit.AlignHCenter
        wrapMode: TextEdit.Wrap
        color: box.colorText
        font.family: DJS.mainFamily
        font.pointSize: DJS.mainPointSize
        selectByMouse: true
    }

    Text {
        anchors.fill: edit
        visible: edit.text.length === 0
        text: box.placeholderText
        color: "#aaa"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font: edit.font
    }
}
