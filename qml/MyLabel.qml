import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

Label {
    font.family: DJS.mainFamily
    font.pointSize: DJS.mainPointSize
}
