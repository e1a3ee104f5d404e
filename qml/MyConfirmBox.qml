// A question with the buttons No and Yes; Yes runs the action given to ask.
// Used before every delete, before cutting a user off and before stopping
// the server.
import QtQuick 2.15
import QtQuick.Controls 2.15

MyMessageBox {
    id: box

    property var action: null

    icon: iconQuestion
    standardButtons: Dialog.No | Dialog.Yes

    function ask(title, text, onYes) {
        box.title = title
        box.text = text
        action = onYes
        open()
    }

    onAccepted: {
        var run = action
        action = null
        if (run)
            run()
    }
    onRejected: action = null
}
