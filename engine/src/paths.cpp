#include "rastrel/paths.h"

#include <algorithm>

namespace rastrel {

namespace {
bool is_separator(QChar c, PathStyle style) {
    return c == QLatin1Char('/') || (style == PathStyle::Windows && c == QLatin1Char('\\'));
}
QChar native_separator(PathStyle style) {
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}
// Length of a leading drive ("C:") on Windows, else 0.
qsizetype drive_length(const QString& path, PathStyle style) {
    if (style == PathStyle::Windows && path.size() >= 2 && path.at(1) == QLatin1Char(':') &&
        path.at(0).isLetter())
        return 2;
    return 0;
}

// Index of the last folder separator of `path` ('/' on POSIX; '/' or '\\' on Windows), or -1.
qsizetype last_separator(const QString& path, PathStyle style) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (is_separator(path.at(i), style)) return i;
    return -1;
}

// The last component of `path` (on Windows a leading drive such as "C:" belongs to the folder).
QString file_name_of(const QString& path, PathStyle style) {
    const qsizetype start = std::max(last_separator(path, style) + 1, drive_length(path, style));
    return path.mid(start);
}

// `name` without its last extension. The extension runs from the last dot to the end, provided
// some character other than a dot stands before that dot ("plan." -> "plan", ".dxf" -> ".dxf",
// "..dxf" -> "..dxf").
QString stem_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    // Only dots before it: a leading-dots name such as ".dxf" or "..dxf" has no extension.
    for (qsizetype i = 0; i < dot; ++i)
        if (name.at(i) != QLatin1Char('.')) return name.left(dot);
    return name;
}

}  // namespace

QString derive_output_path(const QString& dxf_path, PathStyle style) {
    const qsizetype sep = last_separator(dxf_path, style);
    QString folder;
    QString name;
    if (sep >= 0) {
        folder = dxf_path.left(sep + 1);  // keeps the separator for the root-of-drive check
        name = dxf_path.mid(sep + 1);
        // The folder as returned, without the separator that split it off, unless that separator
        // is all there is of a root ("/" or "D:/").
        const QString bare = dxf_path.left(sep);
        const bool root = bare.isEmpty() || (drive_length(bare, style) == bare.size());
        if (!root) folder = bare;
    } else {
        const qsizetype drive = drive_length(dxf_path, style);
        folder = dxf_path.left(drive);
        name = dxf_path.mid(drive);
    }
    const QString file = stem_of(name) + QStringLiteral(".mbtiles");
    if (folder.isEmpty()) return file;
    if (is_separator(folder.back(), style) || (drive_length(folder, style) == folder.size()))
        return folder + file;
    return folder + native_separator(style) + file;
}

QString mbtiles_name(const QString& path, PathStyle style) {
    return stem_of(file_name_of(path, style));
}

}  // namespace rastrel
