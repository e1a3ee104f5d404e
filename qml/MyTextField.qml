import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

// A text field whose edits count only when confirmed with Enter: leaving the
// field any other way puts the stored text (curText) back. The owner decides
// in onMySignalEnter whether to take newText (by setting curText or the
// bound model value).
TextField {
    id: field

    // The stored text; by default the text the field was declared with.
    property string curText
    property string tmpText: ""

    signal mySignalEnter(string newText)

    font.family: DJS.mainFamily
    font.pointSize: DJS.mainPointSize

    Component.onCompleted: {
        if (curText === "")
            curText = text
        cursorPosition = 0
    }
    // Outside editing, a text wider than the field shows its beginning.
    onCurTextChanged: {
        text = curText
        if (!activeFocus)
            cursorPosition = 0
    }
    onTextChanged: {
        if (activeFocus)
            tmpText = text
    }
    onActiveFocusChanged: {
        if (activeFocus)
            tmpText = text
        else {
            text = curText
            cursorPosition = 0
        }
    }

    function confirm() {
        focus = false
        mySignalEnter(tmpText)
    }

    Keys.onReturnPressed: confirm()
    Keys.onEnterPressed: confirm()
}
