.pragma library
// Checks of what the operator types: each gives "" when the text may be
// taken, otherwise the reason shown beside the field.

// A whole decimal number without sign; leading zeros allowed.
function isDecimal(text) {
    return /^[0-9]+$/.test(text.trim())
}

function decimalInRange(text, low, high) {
    if (!isDecimal(text))
        return false
    var value = parseInt(text.trim(), 10)
    return value >= low && value <= high
}

// The number a checked decimal text stands for ("017702" -> 17702).
function toNumber(text) {
    return parseInt(text.trim(), 10)
}

var textPort = "Порт: целое число от 1 до 65535"
var textModbusAddr = "Modbus адрес: целое число от 1 до 247"
var textRegister = "Регистр: шестнадцатеричное число от 0 до ffff"
var textBit = "Номер бита или знаков после точки: от 0 до 15"
var textIoa = "Адрес МЭК 104: целое число от 1 до 16777215"
var textName = "Наименование не задано"
var textTagName = "Имя тега не задано"
var textFileName = "Имя файла не задано"
var textPollPeriod = "Период опроса: секунды от 0 до 86400, до трёх знаков после точки"
var textFileNameChars = "Имя файла не может содержать символы / \\ : * ? \" < > | и начинаться с точки"

function port(text) {
    return decimalInRange(text, 1, 65535) ? "" : textPort
}

function modbusAddr(text) {
    return decimalInRange(text, 1, 247) ? "" : textModbusAddr
}

function register(text) {
    var t = text.trim()
    return /^[0-9a-fA-F]{1,4}$/.test(t) ? "" : textRegister
}

function bit(text) {
    return decimalInRange(text, 0, 15) ? "" : textBit
}

function ioa(text) {
    return decimalInRange(text, 1, 16777215) ? "" : textIoa
}

// Seconds between the starts of two passes over an object's poll list;
// empty or 0: polled continuously.
function pollPeriod(text) {
    var t = text.trim()
    if (t === "")
        return ""
    if (!/^[0-9]{1,5}([.,][0-9]{1,3})?$/.test(t))
        return textPollPeriod
    return parseFloat(t.replace(",", ".")) <= 86400 ? "" : textPollPeriod
}

// A checked poll period as stored: a point for a comma, no spaces.
function pollPeriodText(text) {
    return text.trim().replace(",", ".")
}

function name(text) {
    return text.trim() === "" ? textName : ""
}

function tagName(text) {
    return text.trim() === "" ? textTagName : ""
}

function fileName(text) {
    var t = text.trim()
    if (t === "")
        return textFileName
    if (/[\/\\:*?"<>|]/.test(t) || t.charAt(0) === ".")
        return textFileNameChars
    return ""
}
