// About section: the product picture, name, version, description, the
// licence agreement and the maker's contacts.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS
import "product_js.js" as PJS

Item {
    id: root
    objectName: "aboutProg"

    Image {
        id: picture
        objectName: "aboutPicture"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: contactBar.top
        source: "qrc:/images/BS_aboutProg.png"
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignRight
        clip: true
        smooth: true
    }

    MyLabel {
        id: textName
        objectName: "aboutName"
        x: root.width * 0.065
        y: root.height * 0.133
        font.pointSize: 48
        text: PJS.name
    }

    MyLabel {
        id: textVersion
        objectName: "aboutVersion"
        anchors.top: textName.bottom
        anchors.topMargin: 20
        anchors.left: textName.left
        font.pointSize: 24
        color: DJS.colorGreyText
        text: "v" + PJS.version + ", " + PJS.releaseDate
    }

    MyLabel {
        id: textDescription
        objectName: "aboutDescription"
        anchors.top: textVersion.bottom
        anchors.topMargin: 20
        anchors.left: textName.left
        // Left of the artwork, which starts at about half the width; on a
        // narrow window the text is set a little smaller.
        width: Math.min(900, root.width * 0.5 - textName.x)
        font.pointSize: root.width < 1500 ? 16 : 20
        wrapMode: Text.Wrap
        text: "БРУМО-СЕРВЕР - продукт для удаленного доступа к устройствам РЗА по протоколам МЭК 60870-5-104 и Modbus RTU over TCP через зашифрованный канал связи и средства аутентификации пользователя."
    }

    MyButton {
        id: buttonLicense
        objectName: "buttonLicense"
        anchors.top: textDescription.bottom
        anchors.topMargin: 10
        anchors.left: textName.left
        text: "Лицензионное соглашение"
        onClicked: mainCode.qml_openFile(4)
    }

    Rectangle {
        id: contactBar
        objectName: "contactBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 120
        color: DJS.colorGrey

        Row {
            anchors.fill: parent

            Repeater {
                model: [
                    { link: "", text: "Техническая поддержка<br>" + PJS.phone },
                    { link: "mailto:" + PJS.email, text: PJS.email },
                    { link: PJS.site, text: PJS.site.replace(/^https?:\/\//, "") },
                    { link: "", text: PJS.company }
                ]

                Item {
                    width: contactBar.width / 4
                    height: contactBar.height

                    Text {
                        id: contact
                        objectName: "contact" + index
                        anchors.fill: parent
                        anchors.margins: 5
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        // Words are kept whole (an e-mail address has no
                        // space): the font shrinks until the text fits.
                        wrapMode: Text.WordWrap
                        fontSizeMode: Text.Fit
                        minimumPointSize: 10
                        font.family: DJS.mainFamily
                        font.pointSize: 18
                        textFormat: Text.StyledText
                        linkColor: DJS.mainColor
                        text: modelData.link === ""
                              ? modelData.text
                              : "<a href=\"" + modelData.link + "\">" + modelData.text + "</a>"
                        onLinkActivated: Qt.openUrlExternally(link)

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.NoButton
                            cursorShape: contact.hoveredLink !== "" ? Qt.OpenHandCursor : Qt.ArrowCursor
                        }
                    }
                }
            }
        }
    }
}
