import QtQuick 2.15
import QtQuick.Controls 2.15
import "define_js.js" as DJS

// Texts keep their own capitalisation (the style would set them in capitals).
Button {
    font.family: DJS.mainFamily
    font.pointSize: DJS.mainPointSize
    font.capitalization: Font.MixedCase
}
