// Between the window's texts and the engine's paths and byte strings.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <string>

#include "engine/text.h"

namespace pixelhort {

/// A path typed or chosen in the window, in the file system's encoding.
inline std::filesystem::path ToPath(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

/// The Windows-1252 bytes the stored format uses for names and passwords.
inline std::string ToAnsi(const QString& text) {
    return ToWindows1252(text.toStdString());
}

/// Windows-1252 bytes of the stored format as text.
inline QString FromAnsi(std::string_view bytes) {
    return QString::fromStdString(FromWindows1252(bytes));
}

}  // namespace pixelhort
