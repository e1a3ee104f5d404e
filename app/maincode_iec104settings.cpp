// The IEC 104 settings of an object row, edited in the Settings view.
#include "maincode.h"

#include "apptexts.h"
#include "stationsettings.h"

namespace {
// Index of the first object row with this name, or -1. Device rows are skipped, since a device may
// bear the same name as an object.
int objectRowNamed(const BrumoObjList &list, const QString &name)
{
    const QVector<BrumoObjItem> rows = list.items();
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isDevice && rows.at(i).name == name)
            return i;
    }
    return -1;
}
} // namespace

QVariantMap MainCode::qml_getSettingsIec104(const QString &nameObj)
{
    const int index = objectRowNamed(mListObjectOffline, nameObj);
    // An unknown name yields the texts of default-constructed settings, not an error.
    return StationSettings::toTexts(index >= 0 ? mListObjectOffline.itemAt(index).obj_settingsIec104
                                               : structIec104Settings());
}

QString MainCode::qml_setSettingsIec104(const QString &nameObj, const QVariantMap &settings)
{
    const int index = objectRowNamed(mListObjectOffline, nameObj);
    if (index < 0)
        return AppTexts::namedObjectNotFound(nameObj);
    const structIec104Settings s = StationSettings::fromTexts(settings);
    // Checked before the row is touched, so a refused edit leaves the old settings whole.
    const QString problem = StationSettings::check(s);
    if (!problem.isEmpty())
        return problem;
    // A local copy: the change reaches the offline list only through setItem, and the Objects file
    // only at the next apply.
    BrumoObjItem row = mListObjectOffline.itemAt(index);
    row.obj_settingsIec104 = s;
    mListObjectOffline.setItem(index, row);
    return QString();
}
