// The banner and the icon, from the program's resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace pixelhort {

/// The stylised eye at 16, 32 and 48 pixels: the window's and the application's icon.
QIcon ApplicationIcon();

/// The 420 x 45 banner shown across the top of the window.
QPixmap BannerPixmap();

}  // namespace pixelhort
