#include "ui/artwork.h"

namespace pixelhort {

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/pixelhort/eye-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QPixmap BannerPixmap() {
    return QPixmap(QStringLiteral(":/pixelhort/banner.bmp"));
}

}  // namespace pixelhort
