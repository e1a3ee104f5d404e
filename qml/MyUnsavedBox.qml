// Asks what to do with changes not applied or saved yet before they would be
// lost: apply them, discard them, or stay where they are.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

MyMessageBox {
    id: box

    // Run after the operator's choice; stay runs nothing.
    property var onApply: null
    property var onDiscard: null

    icon: iconQuestion
    title: "Несохранённые изменения"
    standardButtons: Dialog.NoButton

    function ask(text, apply, discard) {
        box.text = text
        onApply = apply
        onDiscard = discard
        open()
    }

    function choose(run) {
        onApply = null
        onDiscard = null
        close()
        if (run)
            run()
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        MyButton {
            objectName: "unsavedApply"
            text: "Применить"
            flat: true
            onClicked: box.choose(box.onApply)
        }
        MyButton {
            objectName: "unsavedDiscard"
            text: "Не сохранять"
            flat: true
            onClicked: box.choose(box.onDiscard)
        }
        MyButton {
            objectName: "unsavedStay"
            text: "Остаться"
            flat: true
            onClicked: box.choose(null)
        }
    }
}
