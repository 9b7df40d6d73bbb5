#pragma once
// The saved settings file as JSON, inside the engine. Everything outside the engine goes through
// rastrel/config.h.

#include "rastrel/settings.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace rastrel {

using ConfigMap = nlohmann::ordered_json;

// The settings file as read: its object, and whether there was a file the program could not read.
struct LoadedConfig {
    ConfigMap config = ConfigMap::object();
    // Empty when the file was read or is missing; else why it could not be read (not a regular
    // file, unreadable, not UTF-8, not JSON, or anything but an object), in Korean.
    QString problem;
};

// The settings file; a UTF-8 byte-order mark before the JSON (as PowerShell and old Notepad write
// it) is read past.
LoadedConfig read_config(const QString& path = CONFIG_PATH);

// read_config's object alone: an empty object when the file is missing or cannot be read.
ConfigMap load_config(const QString& path = CONFIG_PATH);

// Replaces the file with `config` ("{", members indented by two blanks, "}", no final line end,
// non-ASCII as is, the platform's line ends). Written to a temporary file beside it and renamed
// over it, so a failed save never leaves a truncated file. Returns empty on success, else why the
// file could not be written.
QString save_config(const ConfigMap& config, const QString& path = CONFIG_PATH,
                 PathStyle style = NATIVE_PATH_STYLE);

// The launcher field's initial value: "qgis_python" when it is a string, empty when it is null,
// its JSON text for any other value, DEFAULT_QGIS_PY when the member is absent.
QString launcher_from_config(const ConfigMap& config);

}  // namespace rastrel
