import QtQuick 2.15
import QtTest 1.15
import "../../qml"

Item {
    width: 400
    height: 300

    MyTextField {
        id: field
        width: 200
        curText: "stored"
    }

    MyTextField {
        id: accepting
        y: 60
        width: 200
        curText: "kept"
        onMySignalEnter: curText = newText
    }

    MyTextField {
        id: declared
        y: 120
        width: 200
        text: "declared"
    }

    MyTextField {
        id: elsewhere
        y: 180
        width: 200
    }

    // A field bound to a value that starts empty, as a new device's name.
    QtObject {
        id: boundModel
        property string name: ""
    }

    MyTextField {
        id: bound
        y: 240
        width: 200
        curText: boundModel.name
        onMySignalEnter: boundModel.name = newText
    }

    MyTextField {
        id: checked
        x: 220
        width: 150
        curText: "17702"
        check: function(text) { return /^[0-9]+$/.test(text) ? "" : "only digits" }
        onMySignalEnter: curText = newText
    }

    SignalSpy {
        id: checkedSpy
        target: checked
        signalName: "mySignalEnter"
    }

    SignalSpy {
        id: enterSpy
        target: field
        signalName: "mySignalEnter"
    }

    TestCase {
        name: "MyTextField"
        when: windowShown

        function init() {
            elsewhere.forceActiveFocus()
            field.curText = "stored"
            field.text = "stored"
            enterSpy.clear()
            checkedSpy.clear()
        }

        function typeInto(target, text) {
            target.forceActiveFocus()
            verify(target.activeFocus)
            target.selectAll()
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function test_revertWithoutEnter() {
            typeInto(field, "typed")
            compare(field.text, "typed")
            compare(field.tmpText, "typed")
            elsewhere.forceActiveFocus()
            compare(field.text, "stored")
            compare(field.curText, "stored")
            compare(enterSpy.count, 0)
        }

        function test_enter_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier }
            ]
        }

        function test_enter(data) {
            typeInto(field, "new")
            keyClick(data.key, data.modifiers)
            verify(!field.activeFocus)
            compare(enterSpy.count, 1)
            compare(enterSpy.signalArguments[0][0], "new")
            // The owner did not take the text: the stored one shows again.
            compare(field.text, "stored")
        }

        function test_ownerTakesText() {
            typeInto(accepting, "taken")
            keyClick(Qt.Key_Return)
            compare(accepting.curText, "taken")
            compare(accepting.text, "taken")
            typeInto(accepting, "dropped")
            elsewhere.forceActiveFocus()
            compare(accepting.text, "taken")
        }

        function test_focusTakesCurrentText() {
            field.forceActiveFocus()
            compare(field.tmpText, "stored")
            field.curText = "from model"
            compare(field.text, "from model")
        }

        function test_defaultCurTextIsDeclaredText() {
            compare(declared.curText, "declared")
            typeInto(declared, "x")
            elsewhere.forceActiveFocus()
            compare(declared.text, "declared")
        }

        // What the field shows is what its bound value holds, also when the
        // value started empty.
        function test_boundEmptyValueFollowed() {
            boundModel.name = ""
            compare(bound.text, "")
            typeInto(bound, "Relay-1")
            keyClick(Qt.Key_Return)
            compare(boundModel.name, "Relay-1")
            compare(bound.text, "Relay-1")
            boundModel.name = "Relay-2"
            compare(bound.curText, "Relay-2")
            compare(bound.text, "Relay-2")
            boundModel.name = ""
            compare(bound.text, "")
        }

        function test_checkRefusesAndSaysWhy_data() {
            return [
                { tag: "letters", typed: "12a", taken: false },
                { tag: "empty", typed: "", taken: false },
                { tag: "digits", typed: "2404", taken: true }
            ]
        }

        function test_checkRefusesAndSaysWhy(data) {
            checked.curText = "17702"
            typeInto(checked, "x")
            checked.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < data.typed.length; ++i)
                keyClick(data.typed.charAt(i))
            keyClick(Qt.Key_Return)
            if (data.taken) {
                compare(checkedSpy.count, 1)
                compare(checked.curText, data.typed)
                compare(checked.errorText, "")
                verify(!checked.activeFocus)
            } else {
                compare(checkedSpy.count, 0)
                compare(checked.curText, "17702")
                compare(checked.errorText, "only digits")
                // The refused text stays for the operator to correct.
                verify(checked.activeFocus)
                compare(checked.text, data.typed)
                // Typing on clears the reason.
                keyClick("1")
                compare(checked.errorText, "")
            }
        }

        function test_tabSelectsText() {
            accepting.curText = "kept"
            field.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(accepting.activeFocus)
            compare(accepting.selectedText, "kept")
            keyClick("z")
            compare(accepting.text, "z")
        }

        function test_typingNotOverwrittenByModel() {
            typeInto(field, "typing")
            field.curText = "changed"
            compare(field.text, "typing")
            elsewhere.forceActiveFocus()
            compare(field.text, "changed")
        }
    }
}
