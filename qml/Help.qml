// Help section: the operating manuals, opened from the folder "documents".
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

Item {
    id: root
    objectName: "help"

    MyLabel {
        id: heading
        x: 50
        y: 50
        font.pointSize: 36
        text: "Документация"
    }

    Column {
        anchors.top: heading.bottom
        anchors.topMargin: 20
        anchors.left: heading.left
        spacing: 10

        Repeater {
            model: [
                { code: 1, text: "Руководство по эксплуатации БРУМО-СЕРВЕР" },
                { code: 2, text: "Руководство по эксплуатации БРУМО-МОДЕМ" },
                { code: 3, text: "Руководство по эксплуатации БРУМО-КЛИЕНТ" }
            ]

            MyButton {
                objectName: "buttonManual" + modelData.code
                width: 500
                text: modelData.text
                onClicked: mainCode.qml_openFile(modelData.code)
            }
        }
    }
}
