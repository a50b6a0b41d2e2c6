#include "ui/error_report.h"

namespace pixelhort {

QString ApplicationTitle(const QString& programPath) {
    QString name = programPath.mid(programPath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    // Program files are lower case here; the title starts with a capital all the same.
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ErrorReportText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

}  // namespace pixelhort
