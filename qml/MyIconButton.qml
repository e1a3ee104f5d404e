// A small flat button showing an icon (or a one-character text) with a
// tooltip saying what it does.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

ToolButton {
    id: button

    property string tip: ""
    property url iconSource: ""
    property int iconSize: 16

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    focusPolicy: Qt.NoFocus
    font.family: DJS.mainFamily
    font.pointSize: 14
    font.capitalization: Font.MixedCase

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            visible: button.iconSource != ""
            source: button.iconSource
            fillMode: Image.PreserveAspectFit
            mipmap: true
        }
        Text {
            anchors.centerIn: parent
            visible: button.iconSource == ""
            text: button.text
            font: button.font
            color: DJS.mainColorDark
        }
    }

    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 500
}
