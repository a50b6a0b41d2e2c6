// Draws the window's banner and the application icon into the folder given as argument:
// banner.bmp (420 x 45, 24 bits per pixel), eye-16.png, eye-32.png, eye-48.png and eye.svg.
// The files are committed; run this again only to change the artwork:
//   cmake --build <dir> --target pixelhort_make_art
//   QT_QPA_PLATFORM=offscreen <dir>/ui/pixelhort_make_art ui/resources
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

// The eye, drawn on a 48 x 48 grid: an almond outline, the iris, the pupil and a highlight.
const QColor kGround(68, 68, 102);
const QColor kLettering(236, 236, 246);
const QColor kOutline(52, 52, 84);
const QColor kWhite(250, 250, 252);
const QColor kIris(58, 132, 196);
const QColor kPupil(16, 16, 24);

QPainterPath Almond() {
    QPainterPath path;
    path.moveTo(3, 24);
    path.quadTo(24, 2, 45, 24);
    path.quadTo(24, 46, 3, 24);
    path.closeSubpath();
    return path;
}

void DrawEye(QPainter& p, double size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);
    p.setPen(QPen(kOutline, 3.0));
    p.setBrush(kWhite);
    p.drawPath(Almond());
    p.setPen(Qt::NoPen);
    p.setBrush(kIris);
    p.drawEllipse(QPointF(24, 24), 10.0, 10.0);
    p.setBrush(kPupil);
    p.drawEllipse(QPointF(24, 24), 4.5, 4.5);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(20.5, 20.5), 2.2, 2.2);
    p.restore();
}

bool WriteIcon(const QDir& folder, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawEye(p, size);
    p.end();
    return image.save(folder.filePath(QStringLiteral("eye-%1.png").arg(size)), "PNG");
}

bool WriteBanner(const QDir& folder) {
    QImage image(420, 45, QImage::Format_RGB888);
    image.fill(kGround);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A faint eye at the left, the name beside it.
    p.translate(8, 2);
    DrawEye(p, 41);
    p.resetTransform();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(kLettering);
    p.drawText(QRect(58, 0, 360, 45), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Pixelhort"));
    p.end();
    return image.save(folder.filePath(QStringLiteral("banner.bmp")), "BMP");
}

bool WriteSvg(const QDir& folder) {
    QFile file(folder.filePath(QStringLiteral("eye.svg")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&file);
    const auto hex = [](const QColor& c) { return c.name(); };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
           "viewBox=\"0 0 48 48\">\n"
        << "  <path d=\"M3 24 Q24 2 45 24 Q24 46 3 24 Z\" fill=\"" << hex(kWhite) << "\" stroke=\""
        << hex(kOutline) << "\" stroke-width=\"3\"/>\n"
        << "  <circle cx=\"24\" cy=\"24\" r=\"10\" fill=\"" << hex(kIris) << "\"/>\n"
        << "  <circle cx=\"24\" cy=\"24\" r=\"4.5\" fill=\"" << hex(kPupil) << "\"/>\n"
        << "  <circle cx=\"20.5\" cy=\"20.5\" r=\"2.2\" fill=\"" << hex(kWhite) << "\"/>\n"
        << "</svg>\n";
    return out.status() == QTextStream::Ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: pixelhort_make_art FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool ok = WriteBanner(folder) && WriteIcon(folder, 16) && WriteIcon(folder, 32) &&
                    WriteIcon(folder, 48) && WriteSvg(folder);
    return ok ? 0 : 1;
}
