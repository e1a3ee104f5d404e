import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

// A text field whose edits count only when confirmed with Enter: leaving the
// field any other way puts the stored text (curText) back. The owner decides
// in onMySignalEnter whether to take newText (by setting curText or the
// bound model value).
//
// What the field shows outside editing is always curText, so a binding of
// curText to a model value keeps the field in step with what will be saved.
// An optional check (a function of the text giving "" or the reason the text
// is refused) runs on Enter; a refused text stays in the field, which keeps
// the focus and says why under itself.
TextField {
    id: field

    // The stored text; by default the text the field was declared with.
    property string curText
    property string tmpText: ""
    // function(text) -> "" when the text may be taken, else the reason.
    property var check: null
    // Why the last Enter was refused; empty when it was not.
    property string errorText: ""
    // An edit typed but not confirmed yet.
    readonly property bool pending: activeFocus && text !== curText
    readonly property bool isMyTextField: true
    // The stored text the field last showed.
    property string shownText: ""
    // Outside editing, a text wider than the field ends with an ellipsis and
    // shows whole in a tooltip.
    property bool elideIdle: false
    readonly property bool showElided: elideIdle && !activeFocus
                                       && contentWidth > width - leftPadding - rightPadding

    signal mySignalEnter(string newText)

    font.family: DJS.mainFamily
    font.pointSize: DJS.mainPointSize
    color: showElided ? "transparent" : "#dd000000"

    ToolTip.visible: showElided && hovered
    ToolTip.text: text
    ToolTip.delay: 500

    function showStored() {
        shownText = curText
        text = curText
    }

    Component.onCompleted: {
        // Only a declared text replaces an empty curText: assigning curText
        // here would cut a binding of curText to a value still empty.
        if (curText === "" && text !== "")
            curText = text
        showStored()
        cursorPosition = 0
    }
    // Outside editing, a text wider than the field shows its beginning. A
    // change while the operator is typing does not overwrite what is typed.
    onCurTextChanged: {
        if (!activeFocus || text === shownText)
            showStored()
        if (!activeFocus)
            cursorPosition = 0
    }
    onTextChanged: {
        if (activeFocus) {
            tmpText = text
            errorText = ""
        }
    }
    onActiveFocusChanged: {
        if (activeFocus) {
            tmpText = text
            // Tabbing in selects the text, so typing replaces it.
            if (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason)
                selectAll()
        } else {
            errorText = ""
            showStored()
            cursorPosition = 0
        }
    }

    // Takes the typed text: refuses it with the check's reason, or hands it
    // to the owner. Returns false when the text was refused.
    function confirm() {
        var newText = text
        var reason = check ? check(newText) : ""
        if (reason !== "") {
            errorText = reason
            return false
        }
        focus = false
        mySignalEnter(newText)
        // The owner may have refused the text without changing curText.
        if (!activeFocus) {
            showStored()
            cursorPosition = 0
        }
        return true
    }

    Keys.onReturnPressed: confirm()
    Keys.onEnterPressed: confirm()

    Text {
        objectName: "elidedText"
        visible: field.showElided
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        text: field.text
        font: field.font
        color: "#dd000000"
    }

    ToolTip {
        objectName: "fieldError"
        parent: field
        y: field.height
        visible: field.errorText !== ""
        text: field.errorText
        font.family: DJS.mainFamily
        font.pointSize: DJS.mainPointSize
        background: Rectangle {
            color: "#d32f2f"
            radius: 2
        }
        contentItem: Text {
            text: field.errorText
            color: "white"
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
            wrapMode: Text.Wrap
        }
    }
}
