// The application's title and the text of the default error report.
#pragma once

#include <QString>

namespace pixelhort {

/// The application's title from its program file: the file name without its folder, cut
/// before its first ".", first letter upper case and the rest lower case
/// ("/usr/bin/pixelhort" gives "Pixelhort").
QString ApplicationTitle(const QString& programPath);

/// The message an error report shows: the text with a "." appended unless its last character
/// already sorts at or before "." ("Division by zero" gives "Division by zero.").
QString ErrorReportText(const QString& text);

}  // namespace pixelhort
