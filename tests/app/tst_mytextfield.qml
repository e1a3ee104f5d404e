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
    }
}
