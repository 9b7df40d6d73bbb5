#include "workspace.h"

#include "platform.h"
#include "rastrel/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

namespace rastrel {

namespace {
// Names drawn before giving up. With 37^8 names a collision is rare; running out means the
// folder keeps refusing new names for another reason.
constexpr int MAX_NAME_TRIES = 100;

QString random_name() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    constexpr int ALPHABET_SIZE = sizeof ALPHABET - 1;
    QString name = QString::fromLatin1(WORKSPACE_PREFIX) + QStringLiteral("p%1_").arg(platform::current_pid());
    QRandomGenerator* rng = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(ALPHABET[rng->bounded(ALPHABET_SIZE)]);
    return name;
}
}  // namespace

std::int64_t workspace_owner(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^%1p([0-9]+)_[a-z0-9_]{8}$").arg(QLatin1String(WORKSPACE_PREFIX)));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

void remove_abandoned_workspaces(const QString& parent) noexcept {
    try {
        const QDir dir(parent);
        const QStringList names = dir.entryList({QString::fromLatin1(WORKSPACE_PREFIX) + QLatin1Char('*')},
                                                QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const std::int64_t owner = workspace_owner(name);
            if (owner > 0 && owner != platform::current_pid() && !platform::process_alive(owner))
                remove_render_workspace(dir.filePath(name));
        }
    } catch (...) {
        // Sweeping is optional.
    }
}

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

void write_workspace_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    const auto fail = [&] {
        return Error(file.errorString() + QStringLiteral(": '") + QDir::toNativeSeparators(path) +
                     QLatin1Char('\''));
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw fail();
    if (file.write(bytes) != bytes.size() || !file.flush()) throw fail();
    file.close();
    if (file.error() != QFileDevice::NoError) throw fail();
}

void remove_render_workspace(const QString& path) noexcept {
    try {
        if (path.isEmpty()) return;
        // On Windows a file of a process that has just ended can stay open for a moment (and a
        // scanner may be reading one): try again briefly before leaving it to the next start's sweep.
        for (int attempt = 0; !QDir(path).removeRecursively() && QFileInfo::exists(path) && attempt < 20; ++attempt)
            QThread::msleep(100);
    } catch (...) {
        // Removal is optional: leftovers stay without a word.
    }
}

}  // namespace rastrel
