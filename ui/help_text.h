// The German help text shown beside the pages.
#pragma once

#include <QStringList>

namespace pixelhort {

/// The help text, one entry per line of at most 32 characters.
QStringList HelpLines();

}  // namespace pixelhort
