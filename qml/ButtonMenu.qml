import QtQuick 2.15
import "define_js.js" as DJS

// One menu button: myColorActive while active, myColor otherwise; a click
// on an inactive button emits mySignalActived.
Rectangle {
    id: button

    property string myText: ""
    property color myColor: DJS.mainColor
    property color myColorActive: DJS.mainColorDark
    property color myColorText: "black"
    property bool myActive: false

    signal mySignalActived()

    color: myActive ? myColorActive : myColor

    MyLabel {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 5
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 10
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: button.myText
        color: button.myColorText
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            if (!button.myActive)
                button.mySignalActived()
        }
    }
}
