#include "rastrel/config.h"

#include "config_json.h"
#include "rastrel/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace rastrel {

ConfigMap load_config(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return ConfigMap::object();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ConfigMap::object();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return ConfigMap::object();
    // A byte-order mark is not JSON, and the file must be valid UTF-8 as a whole.
    if (bytes.startsWith("\xEF\xBB\xBF")) return ConfigMap::object();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(bytes));
    if (utf8.hasError()) return ConfigMap::object();
    ConfigMap parsed = ConfigMap::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return ConfigMap::object();
    return parsed;
}

void save_config(const ConfigMap& config, const QString& path, PathStyle style) {
    std::string text;
    try {
        text = config.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return;  // not representable as UTF-8 JSON: nothing is saved
    }
    if (style == PathStyle::Windows) text = lf_to_crlf(text);
    // Write beside the target and rename over it: a failed save leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

QString launcher_from_config(const ConfigMap& config) {
    const auto it = config.find("qgis_python");
    if (it == config.end()) return DEFAULT_QGIS_PY;
    if (it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QString load_saved_launcher(const QString& path) { return launcher_from_config(load_config(path)); }

void save_launcher(const QString& launcher, const QString& path, PathStyle style) {
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = launcher.toStdString();
    save_config(config, path, style);
}

}  // namespace rastrel
