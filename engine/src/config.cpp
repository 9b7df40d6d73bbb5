/*
 * Loads and stores the program's settings as one JSON object. Reading turns the file's bytes into
 * a checked object, or into an empty object plus a problem text, and the typed loaders take single
 * members from it, dropping values that are out of range. Saving runs the other way: the file is
 * read again, the given fields are laid over what it held, and the result replaces the file in one
 * step. Functions that return a QString reason return an empty one on success.
 */
#include "rastrel/config.h"

#include "config_json.h"
#include "rastrel/text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace rastrel {

LoadedConfig read_config(const QString& path) {
    LoadedConfig loaded;
    const QFileInfo info(path);
    // exists() follows links, so a dangling symlink looks missing to it; the second test sends
    // such a link on to the "not a regular file" problem instead of treating it as a first run.
    if (!info.exists() && !info.isSymLink()) return loaded;
    if (!info.isFile()) {
        loaded.problem = QStringLiteral("일반 파일이 아닙니다");
        return loaded;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.problem = QStringLiteral("읽을 수 없습니다(%1)").arg(file.errorString());
        return loaded;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loaded.problem = QStringLiteral("읽을 수 없습니다(%1)").arg(file.errorString());
        return loaded;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // The file must be valid UTF-8 as a whole.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(bytes));
    // decode() returns a lazy object, so the conversion to QString above is what makes the decoder
    // run and gives hasError() something to report.
    if (utf8.hasError()) {
        loaded.problem = QStringLiteral("UTF-8 텍스트가 아닙니다");
        return loaded;
    }
    // With exceptions off, bad JSON comes back as a discarded value rather than a throw. An empty
    // file ends up here too.
    ConfigMap parsed = ConfigMap::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        loaded.problem = QStringLiteral("JSON 객체가 아닙니다");
        return loaded;
    }
    loaded.config = std::move(parsed);
    return loaded;
}

ConfigMap load_config(const QString& path) { return read_config(path).config; }

QString save_config(const ConfigMap& config, const QString& path, PathStyle style) {
    std::string text;
    try {
        text = config.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        // not representable as UTF-8 JSON: nothing is saved
        return QStringLiteral("UTF-8로 쓸 수 없는 값이 있습니다");
    }
    if (style == PathStyle::Windows) text = lf_to_crlf(text);
    // Write beside the target and rename over it: a failed save leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    // The target is replaced here; a QSaveFile destroyed without commit() leaves it untouched.
    if (!file.commit()) return file.errorString();
    return QString();
}

QString launcher_from_config(const ConfigMap& config) {
    const auto it = config.find("qgis_python");
    if (it == config.end()) return DEFAULT_QGIS_PY;
    // A null QString, which save_settings skips, so a stored null survives a load and save.
    if (it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString load_saved_launcher(const QString& path) { return launcher_from_config(load_config(path)); }

namespace {
std::optional<int> int_member(const ConfigMap& config, const char* name, int low, int high) {
    const auto it = config.find(name);
    if (it == config.end() || !it->is_number_integer()) return std::nullopt;
    // The range is checked before narrowing to int. An unsigned value too big for long long wraps
    // to a negative one, 18446744073709551615 to -1, and falls below a low of 0.
    const auto v = it->get<long long>();
    if (v < low || v > high) return std::nullopt;
    return static_cast<int>(v);
}
QString text_member(const ConfigMap& config, const char* name) {
    const auto it = config.find(name);
    if (it == config.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}
}  // namespace

SavedSettings load_settings(const QString& path) {
    const LoadedConfig loaded = read_config(path);
    const ConfigMap& config = loaded.config;
    SavedSettings s;
    s.problem = loaded.problem;
    s.qgis_python = launcher_from_config(config);
    s.epsg = int_member(config, "epsg", 0, 999999);
    if (s.epsg && !find_crs_choice(*s.epsg)) s.epsg.reset();
    s.minz = int_member(config, "minzoom", 0, MAX_ALLOWED_ZOOM);
    s.maxz = int_member(config, "maxzoom", 0, MAX_ALLOWED_ZOOM);
    // The zooms are valid only as a pair: 12 and 8, or one without the other, clears both.
    if (!s.minz || !s.maxz || *s.minz > *s.maxz) s.minz.reset(), s.maxz.reset();
    s.dxf_dir = text_member(config, "dxf_dir");
    s.qgis_dir = text_member(config, "qgis_dir");
    return s;
}

namespace {
// A free name beside the settings file for a file that could not be read.
QString kept_aside_path(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    // Names taken within the same second get -2, -3 and so on; a dangling link also counts as
    // taken.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    return aside;
}
}  // namespace

QString save_settings(const SavedSettings& s, const QString& path, PathStyle style, QString* kept_aside) {
    // Members this version does not know stay as they are.
    LoadedConfig loaded = read_config(path);
    if (!loaded.problem.isEmpty()) {
        // A file the program could not read is never written over: a regular file is kept aside
        // under its own name with ".unreadable-<time>" added, and the settings start afresh;
        // anything else stays where it is and nothing is saved.
        if (!QFileInfo(path).isFile())
            return QStringLiteral("설정 파일이 일반 파일이 아니라서(폴더 등) 저장하지 않았습니다");
        const QString aside = kept_aside_path(path);
        if (!QFile::rename(path, aside))
            return QStringLiteral("읽을 수 없는 설정 파일(%1)을 옮겨 둘 수 없어 저장하지 않았습니다").arg(loaded.problem);
        // Set before the write, so the caller learns the new name even if saving then fails.
        if (kept_aside) *kept_aside = aside;
    }
    ConfigMap& config = loaded.config;
    // Null leaves the stored launcher alone, while an empty but non-null text overwrites it.
    if (!s.qgis_python.isNull()) config["qgis_python"] = s.qgis_python.toStdString();
    if (s.epsg) config["epsg"] = *s.epsg;
    if (s.minz && s.maxz) {
        config["minzoom"] = *s.minz;
        config["maxzoom"] = *s.maxz;
    }
    // An empty folder means "not given" and keeps the stored one.
    if (!s.dxf_dir.isEmpty()) config["dxf_dir"] = s.dxf_dir.toStdString();
    if (!s.qgis_dir.isEmpty()) config["qgis_dir"] = s.qgis_dir.toStdString();
    // A missing Documents folder is made.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return QStringLiteral("폴더를 만들 수 없습니다: ") + folder;
    return save_config(config, path, style);
}

void save_launcher(const QString& launcher, const QString& path, PathStyle style) {
    // Starts from an empty object, not from the file, so the result holds this one member.
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = launcher.toStdString();
    save_config(config, path, style);
}

}  // namespace rastrel
