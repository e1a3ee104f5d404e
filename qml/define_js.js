.pragma library
// Style constants shared by every view (imported as DJS).

var mainColor = "#1075d0"
var mainColorLow = "#d7e6f4"
var mainColorDark = "#0d5ba7"
var colorGrey = "#e0e0e0"
var colorGreyText = "#777777"
var mainFamily = "Roboto"
var mainPointSize = 10
