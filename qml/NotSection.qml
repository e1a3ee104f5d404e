import QtQuick 2.15

Item {
    objectName: "notSectionView"

    MyLabel {
        anchors.centerIn: parent
        text: "Not Section"
    }
}
