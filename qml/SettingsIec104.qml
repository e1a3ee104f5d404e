// IEC 104 section: the tag files on the left, the tags of the selected file
// on the right.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS
import "checks_js.js" as CHK

Item {
    id: root
    objectName: "settingsIec104"

    // The selected tag file, extension included; empty: none.
    property string curFile: ""
    property var filesTags: []
    // The file the delete question asks about.
    property string fileToDelete: ""

    onCurFileChanged: mainCode.qml_setCurFileTagsIec104(curFile, true)

    function refreshFiles() {
        filesTags = mainCode.qml_getListFilesTagsIec104_io()
    }

    // Unsaved edits of the shown file are not dropped silently: the operator
    // saves them, discards them or stays. goOn runs after save or discard.
    function askUnsaved(goOn) {
        if (!tagTable.hasUnsaved())
            return true
        unsavedBox.ask("Изменения в файле " + curFile + " не сохранены. Сохранить их?",
                       function() {
                           if (tagTable.func_saveFileTags())
                               goOn()
                       },
                       goOn)
        return false
    }

    function selectFile(name) {
        if (name === curFile)
            return
        if (askUnsaved(function() { root.curFile = name }))
            curFile = name
    }

    // Called by the window before it leaves this section.
    function leaveTo(goOn) {
        return askUnsaved(goOn)
    }

    Component.onCompleted: refreshFiles()

    Item {
        id: leftColumn
        x: 10
        y: 10
        width: 200
        height: parent.height - 10

        MyLabel {
            id: labelFiles
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Файлы тегов МЭК 104"
        }

        MyButton {
            id: buttonCreate
            objectName: "buttonCreateFile"
            anchors.top: labelFiles.bottom
            anchors.topMargin: 10
            width: parent.width
            text: "Создать новый"
            onClicked: {
                fieldNewFile.text = ""
                dialogCreateFile.open()
            }
        }

        Rectangle {
            id: sepHorizontal
            anchors.top: buttonCreate.bottom
            anchors.topMargin: 10
            width: parent.width
            height: 1
            color: DJS.colorGrey
        }

        ListView {
            id: listFiles
            objectName: "fileList"
            anchors.top: sepHorizontal.bottom
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            width: parent.width
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: root.filesTags

            delegate: Item {
                id: fileRow
                objectName: "fileRow"
                width: listFiles.width
                height: Math.max(30, textFile.implicitHeight)

                readonly property string fileName: modelData

                MouseArea {
                    anchors.fill: parent
                    onClicked: root.selectFile(fileRow.fileName)
                }

                Rectangle {
                    objectName: "curFileMarker"
                    width: 2
                    height: parent.height
                    color: DJS.mainColor
                    visible: fileRow.fileName === root.curFile
                }

                MyLabel {
                    id: textFile
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: iconDelete.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.Wrap
                    text: fileRow.fileName
                }

                Image {
                    id: iconDelete
                    objectName: "iconDeleteFile"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    source: "qrc:/images/delete.png"
                    fillMode: Image.PreserveAspectFit
                    mipmap: true

                    MouseArea {
                        id: deleteArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            root.fileToDelete = fileRow.fileName
                            questionDelete.open()
                        }
                    }
                    ToolTip.visible: deleteArea.containsMouse
                    ToolTip.delay: 500
                    ToolTip.text: "Удалить файл"
                }
            }
        }
    }

    Rectangle {
        id: sepVertical
        anchors.left: leftColumn.right
        anchors.leftMargin: 5
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        width: 1
        color: DJS.colorGrey
    }

    MyLabel {
        id: title
        objectName: "titleFile"
        anchors.left: sepVertical.right
        anchors.right: parent.right
        anchors.bottom: tableArea.top
        anchors.bottomMargin: 5
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.curFile === "" ? "Файл тегов не выбран" : "Редактирование файла " + root.curFile
    }

    Item {
        id: tableArea
        anchors.left: sepVertical.right
        anchors.leftMargin: 5
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.top: parent.top
        anchors.topMargin: leftColumn.y + sepHorizontal.y
        anchors.bottom: parent.bottom

        SettingsIec104_table {
            id: tagTable
            objectName: "iec104TagTable"
            anchors.fill: parent
            io_file: true
            nameFileOrNameObject: root.curFile
        }
    }

    Dialog {
        id: dialogCreateFile
        objectName: "dialogCreateFile"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        modal: true
        title: "Создать новый файл"
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            var name = fieldNewFile.text.trim()
            var result = CHK.fileName(name)
            if (result === "")
                result = mainCode.qml_createFileTagsIec104(name)
            if (result === "") {
                root.refreshFiles()
                root.selectFile(name + ".io")
            } else {
                // The dialog comes back with the refused name.
                errorCreate.reopen = true
                errorCreate.text = result
                errorCreate.open()
            }
        }

        TextField {
            id: fieldNewFile
            objectName: "fieldNewFile"
            width: parent.width
            font.family: DJS.mainFamily
            font.pointSize: DJS.mainPointSize
        }
    }

    MyMessageBox {
        id: errorCreate
        objectName: "errorCreateFile"
        icon: iconCritical
        title: "Ошибка создания файла"

        property bool reopen: false

        onClosed: {
            if (reopen) {
                reopen = false
                dialogCreateFile.open()
            }
        }
    }

    MyUnsavedBox {
        id: unsavedBox
        objectName: "unsavedTagsBox"
    }

    MyMessageBox {
        id: questionDelete
        objectName: "questionDeleteFile"
        icon: iconQuestion
        title: "Удалить файл"
        text: "Вы действительно хотите удалить файл " + root.fileToDelete
        standardButtons: Dialog.No | Dialog.Yes

        onAccepted: {
            var name = root.fileToDelete
            mainCode.qml_delFileTagsIec104(name)
            root.refreshFiles()
            if (name === root.curFile)
                root.curFile = ""
        }
    }
}
