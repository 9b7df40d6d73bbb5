#include "fake_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace rastrel::testing {

// The step builders end here, so the order of the calls is the order in the plan. Returning the
// plan itself is what lets calls be chained.
FakePlan& FakePlan::step(QJsonObject step) {
    steps_.append(step);
    return *this;
}

FakePlan& FakePlan::out(const QString& line) {
    return step({{QStringLiteral("do"), QStringLiteral("out")}, {QStringLiteral("text"), line}});
}
FakePlan& FakePlan::err(const QString& line) {
    return step({{QStringLiteral("do"), QStringLiteral("err")}, {QStringLiteral("text"), line}});
}
// The bytes travel as hex because a JSON string holds text, not arbitrary bytes. That allows a
// write to stop inside a character: the bytes b5 b5 bf become "b5b5bf".
FakePlan& FakePlan::raw(const QByteArray& bytes) {
    return step({{QStringLiteral("do"), QStringLiteral("raw")},
                 {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}});
}
FakePlan& FakePlan::fill(qint64 count, const QByteArray& pattern) {
    // JSON numbers are doubles, so the count is converted explicitly; whole numbers stay exact up
    // to 2^53.
    return step({{QStringLiteral("do"), QStringLiteral("fill")},
                 {QStringLiteral("count"), static_cast<double>(count)},
                 {QStringLiteral("hex"), QString::fromLatin1(pattern.toHex())}});
}
FakePlan& FakePlan::numbered(const QString& prefix, int count, int width) {
    return step({{QStringLiteral("do"), QStringLiteral("numbered")}, {QStringLiteral("prefix"), prefix},
                 {QStringLiteral("count"), count}, {QStringLiteral("width"), width}});
}
FakePlan& FakePlan::chatter_until(const QString& path, const QString& prefix, int interval_ms) {
    return step({{QStringLiteral("do"), QStringLiteral("chatter_until")}, {QStringLiteral("path"), path},
                 {QStringLiteral("prefix"), prefix}, {QStringLiteral("ms"), interval_ms}});
}
// The builder is serialized at once, so changing it afterwards does not alter this step. The path
// is stored as given: a marker such as "{job:out_temp}" is still plain text in the plan.
FakePlan& FakePlan::mbtiles(const QString& path, const MbtilesBuilder& builder) {
    return step({{QStringLiteral("do"), QStringLiteral("mbtiles")}, {QStringLiteral("path"), path},
                 {QStringLiteral("package"), builder.to_json()}});
}
// Uses the same "mbtiles" action as mbtiles(), told apart only by the extra per_job_zoom flag.
FakePlan& FakePlan::mbtiles_per_job_zoom(const QString& path, const MbtilesBuilder& builder) {
    return step({{QStringLiteral("do"), QStringLiteral("mbtiles")}, {QStringLiteral("path"), path},
                 {QStringLiteral("package"), builder.to_json()}, {QStringLiteral("per_job_zoom"), true}});
}
FakePlan& FakePlan::job_package(const QString& path, const MbtilesBuilder& builder) {
    return step({{QStringLiteral("do"), QStringLiteral("mbtiles")}, {QStringLiteral("path"), path},
                 {QStringLiteral("package"), builder.to_json()}, {QStringLiteral("per_job_zoom"), true},
                 {QStringLiteral("announce"), true}});
}
FakePlan& FakePlan::write_file(const QString& path, const QByteArray& bytes) {
    return step({{QStringLiteral("do"), QStringLiteral("write")}, {QStringLiteral("path"), path},
                 {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}});
}
FakePlan& FakePlan::mkdir(const QString& path) {
    return step({{QStringLiteral("do"), QStringLiteral("mkdir")}, {QStringLiteral("path"), path}});
}
FakePlan& FakePlan::sql(const QString& path, const QString& statements) {
    return step({{QStringLiteral("do"), QStringLiteral("sql")}, {QStringLiteral("path"), path},
                 {QStringLiteral("sql"), statements}});
}
FakePlan& FakePlan::sleep(int ms) {
    return step({{QStringLiteral("do"), QStringLiteral("sleep")}, {QStringLiteral("ms"), ms}});
}
FakePlan& FakePlan::wait_for(const QString& path, int timeout_ms, const QString& found,
                             const QString& missing) {
    QJsonObject s{{QStringLiteral("do"), QStringLiteral("wait_for")}, {QStringLiteral("path"), path},
                  {QStringLiteral("ms"), timeout_ms}};
    // A null string leaves its key out, while an empty but non-null one is still written, so the
    // plan keeps the two cases apart.
    if (!found.isNull()) s[QStringLiteral("found")] = found;
    if (!missing.isNull()) s[QStringLiteral("missing")] = missing;
    return step(s);
}
FakePlan& FakePlan::write_pid(const QString& path) {
    return step({{QStringLiteral("do"), QStringLiteral("write_pid")}, {QStringLiteral("path"), path}});
}
FakePlan& FakePlan::answer(const QString& echo) {
    return step({{QStringLiteral("do"), QStringLiteral("answer")}, {QStringLiteral("echo"), echo}});
}
FakePlan& FakePlan::report(const QString& env_name) {
    return step({{QStringLiteral("do"), QStringLiteral("report")}, {QStringLiteral("env"), env_name}});
}
FakePlan& FakePlan::replay(const QString& transcript_path, int chunk) {
    return step({{QStringLiteral("do"), QStringLiteral("replay")}, {QStringLiteral("path"), transcript_path},
                 {QStringLiteral("chunk"), chunk}});
}
// Only records the step. Steps chained after it are still added to the plan.
FakePlan& FakePlan::exit(int code) {
    return step({{QStringLiteral("do"), QStringLiteral("exit")}, {QStringLiteral("code"), code}});
}
FakePlan& FakePlan::kill_self() { return step({{QStringLiteral("do"), QStringLiteral("kill_self")}}); }

// Takes over only the steps of the other plan, after the ones already here. A check set on that
// other plan is not carried across.
FakePlan& FakePlan::then(const FakePlan& more) {
    for (const QJsonValue& s : more.steps_) steps_.append(s);
    return *this;
}

// Replaces the whole check object, as slow_check() does, so the last of the two to be called
// decides.
FakePlan& FakePlan::check(const QStringList& lines, int exit_code) {
    check_ = {{QStringLiteral("lines"), QJsonArray::fromStringList(lines)}, {QStringLiteral("exit"), exit_code}};
    return *this;
}

FakePlan& FakePlan::slow_check(const QString& pid_path, int ms) {
    check_ = {{QStringLiteral("lines"), QJsonArray{QStringLiteral("RASTREL_QGIS_VERSION: ") + FAKE_QGIS_VERSION + QStringLiteral("-fake")}},
              {QStringLiteral("exit"), 0},
              {QStringLiteral("pid"), pid_path},
              {QStringLiteral("sleep"), ms}};
    return *this;
}

QByteArray FakePlan::json() const {
    QJsonObject plan{{QStringLiteral("steps"), steps_}};
    // Without a check of its own, a plan gets one that gives a version line and exit code 0.
    // check() with an empty list still counts as set, because its object holds both keys.
    plan[QStringLiteral("check")] = check_.isEmpty()
        ? QJsonObject{{QStringLiteral("lines"), QJsonArray{QStringLiteral("RASTREL_QGIS_VERSION: ") + FAKE_QGIS_VERSION + QStringLiteral("-fake")}},
                      {QStringLiteral("exit"), 0}}
        : check_;
    return QJsonDocument(plan).toJson(QJsonDocument::Indented);
}

QString fake_qgis_program() {
    const QString built = QStringLiteral(RASTREL_FAKE_QGIS);
#ifdef _WIN32
    // The cross build names it without a drive ("/work/.../fake_qgis.exe"), which Windows would
    // read on whatever drive the current folder is: it is on the test program's own drive.
    if (built.startsWith(QLatin1Char('/')))
        return QCoreApplication::applicationDirPath().left(2) + built;
#endif
    return built;
}

namespace {
// A short write counts as failure. The file is opened without text mode, so line ends reach the
// disk exactly as passed in.
bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
}  // namespace

// The name comes without an extension: "python-qgis" gives "python-qgis.plan" and, on Windows,
// "python-qgis.bat". A file that cannot be written ends the test program through qFatal, so
// callers get no error value to test.
QString make_fake_launcher(const QString& dir, const QString& name, const FakePlan& plan) {
    QDir().mkpath(dir);
    const QString base = QDir(dir).filePath(name);
    if (!write_bytes(base + QStringLiteral(".plan"), plan.json())) qFatal("cannot write the fake's plan");
#ifdef _WIN32
    // Both paths written out in full, each "%" doubled (a .bat reads "%%" as one "%"), so that a
    // launcher folder such as "QGIS 100%" still finds its plan.
    const auto literal = [](const QString& path) {
        return QDir::toNativeSeparators(path).replace(QLatin1Char('%'), QStringLiteral("%%"));
    };
    const QString bat = base + QStringLiteral(".bat");
    // The leading @ keeps cmd.exe from echoing the command into the output under test, the quotes
    // hold paths with blanks or "&" together, and %* passes on the caller's arguments. Both paths
    // go in through one arg() call, so a "%1" or "%2" inside the first path is not taken for a
    // place marker.
    const QString text = QStringLiteral("@\"%1\" --plan \"%2\" %*\r\n")
                             .arg(literal(fake_qgis_program()), literal(base + QStringLiteral(".plan")));
    if (!write_bytes(bat, text.toLocal8Bit())) qFatal("cannot write the fake's .bat file");
    return bat;
#else
    // QFile::copy() does not overwrite, so without this a second launcher of the same name in the
    // same folder would fail.
    QFile::remove(base);
    if (!QFile::copy(fake_qgis_program(), base)) qFatal("cannot copy the fake program");
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return base;
#endif
}

}  // namespace rastrel::testing
