import QtQuick 2.15
import QtTest 1.2
import "qrc:/product_js.js" as PJS

TestCase {
    id: testCase
    name: "HelpAbout"
    width: 1600
    height: 900
    when: windowShown
    visible: true

    property var view: null

    function init() {
        mainCode.reset()
        fixture.clearWarnings()
    }

    function cleanup() {
        if (view !== null)
            view.destroy()
        view = null
        wait(0)
        compare(fixture.warnings(), [])
    }

    function create(url) {
        var component = Qt.createComponent(url)
        compare(component.status, Component.Ready, component.errorString())
        view = component.createObject(testCase, { width: testCase.width, height: testCase.height })
        verify(view !== null)
        waitForRendering(view)
    }

    function test_helpButtons_data() {
        return [
            { tag: "server", code: 1, text: "Руководство по эксплуатации БРУМО-СЕРВЕР" },
            { tag: "modem", code: 2, text: "Руководство по эксплуатации БРУМО-МОДЕМ" },
            { tag: "client", code: 3, text: "Руководство по эксплуатации БРУМО-КЛИЕНТ" },
        ]
    }

    function test_helpButtons(data) {
        create("qrc:/Help.qml")
        var button = findChild(view, "buttonManual" + data.code)
        compare(button.text, data.text)
        compare(button.width, 500)
        mouseClick(button)
        compare(mainCode.callsOf("qml_openFile"), [[data.code]])
    }

    function test_aboutTexts() {
        create("qrc:/AboutProg.qml")
        compare(findChild(view, "aboutName").text, "БРУМО-СЕРВЕР")
        compare(findChild(view, "aboutVersion").text, "v1.01, 14.10.2021")
        compare(findChild(view, "aboutDescription").text,
                "БРУМО-СЕРВЕР - продукт для удаленного доступа к устройствам РЗА по протоколам МЭК 60870-5-104 и Modbus RTU over TCP через зашифрованный канал связи и средства аутентификации пользователя.")
        verify(findChild(view, "aboutDescription").width <= 900)
        // The description stays left of the artwork (its left half).
        var description = findChild(view, "aboutDescription")
        verify(description.x + description.width <= view.width * 0.5, description.x + description.width)
        var button = findChild(view, "buttonLicense")
        compare(button.text, "Лицензионное соглашение")
        mouseClick(button)
        compare(mainCode.callsOf("qml_openFile"), [[4]])
    }

    function test_aboutPicture() {
        create("qrc:/AboutProg.qml")
        var picture = findChild(view, "aboutPicture")
        tryCompare(picture, "status", Image.Ready)
        verify(picture.sourceSize.width > picture.sourceSize.height * 1.5)
        var bar = findChild(view, "contactBar")
        compare(bar.height, 120)
        compare(picture.height, view.height - 120)
    }

    function test_contactBar() {
        create("qrc:/AboutProg.qml")
        compare(findChild(view, "contact0").text, "Техническая поддержка<br>" + PJS.phone)
        verify(findChild(view, "contact1").text.indexOf("mailto:" + PJS.email) >= 0)
        verify(findChild(view, "contact2").text.indexOf("href=\"" + PJS.site + "\"") >= 0)
        compare(findChild(view, "contact3").text, PJS.company)
    }

    // The window and the manuals show the same product details.
    function test_productDetailsAgree_data() {
        return ["name", "version", "releaseDate", "company", "companyFull", "email", "site", "phone"].map(
            function(key) { return { tag: key, key: key } })
    }

    function test_productDetailsAgree(data) {
        var json = fixture.productJson()
        verify(json[data.key] !== undefined, "product.json lacks " + data.key)
        compare(PJS[data.key], json[data.key])
    }

    function test_productJsonHasNoOtherKeys() {
        var json = fixture.productJson()
        var keys = Object.keys(json).sort()
        compare(keys, ["company", "companyFull", "email", "name", "phone", "releaseDate", "site", "version"])
    }
}
