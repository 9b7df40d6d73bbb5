#include "workspace.h"

#include "platform.h"
#include "rastrel/error.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace rastrel {

namespace {
// Names drawn before giving up. With 37^8 names a collision is rare; running out means the
// folder keeps refusing new names for another reason.
constexpr int MAX_NAME_TRIES = 100;

QString random_name() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    constexpr int ALPHABET_SIZE = sizeof ALPHABET - 1;
    QString name = QString::fromLatin1(WORKSPACE_PREFIX);
    QRandomGenerator* rng = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(ALPHABET[rng->bounded(ALPHABET_SIZE)]);
    return name;
}
}  // namespace

QString create_render_workspace(const QString& parent) {
    if (parent.trimmed().isEmpty()) throw Error(QStringLiteral("임시 폴더가 지정되지 않았습니다."));
    const QString absolute_parent = QFileInfo(parent).absoluteFilePath();
    const QString error = platform::make_path(absolute_parent);
    if (!error.isEmpty()) throw Error(error);

    QString last_error;
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        const QString path = QDir(absolute_parent).filePath(random_name());
        switch (platform::make_private_dir(path, &last_error)) {
        case platform::MakeDirResult::Created:
            return QDir::toNativeSeparators(path);
        case platform::MakeDirResult::Exists:
            continue;  // taken: draw another name
        case platform::MakeDirResult::Failed:
            throw Error(last_error);
        }
    }
    throw Error(last_error);
}

void remove_render_workspace(const QString& path) noexcept {
    try {
        if (!path.isEmpty()) QDir(path).removeRecursively();
    } catch (...) {
        // Removal is optional: leftovers stay without a word.
    }
}

}  // namespace rastrel
