/*
 * Runs a child process within a time limit and gathers its exit status and both outputs in one
 * result. The drawing writer uses it to call the Python fixture script, or copies a drawing made
 * at build time where the build provides one.
 */
#include "test_programs.h"
#include "qgis_launcher.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace rastrel::testing {

ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env, const QString& working_dir) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!working_dir.isEmpty()) p.setWorkingDirectory(working_dir);
    p.start(program, args);
    ProcessResult r;
    // The limit applies to the start and to the run separately.
    if (!p.waitForStarted(timeout_ms)) {
        r.status = -2;
        r.err = p.errorString().toUtf8();
        return r;
    }
    r.finished = p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        // Waits for the killed process to be gone, so that its last output can be collected below.
        p.waitForFinished(5000);
        r.status = -2;
    } else {
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString write_dxf(const QString& kind, const QString& path) {
#ifdef RASTREL_PREBUILT_DXF_DIR
    // A cross-built test runs where there is no Python: the build wrote the drawings beforehand.
    const QString prebuilt = QStringLiteral(RASTREL_PREBUILT_DXF_DIR "/") + kind + QStringLiteral(".dxf");
    // QFile::copy refuses to overwrite an existing file.
    QFile::remove(path);
    if (!QFile::copy(prebuilt, path)) return QStringLiteral("no prebuilt drawing %1 for %2").arg(prebuilt, path);
    // The copy takes over the permissions of its source, which may be read-only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return {};
#endif
    const ProcessResult r = run_process(qgis_python(RASTREL_TEST_PYTHON),
                                        {QStringLiteral(RASTREL_DXF_FIXTURES), kind, path}, 120000);
    if (!r.finished || r.status != 0 || !QFileInfo(path).isFile())
        return QStringLiteral("dxf_fixtures.py %1 %2 failed (%3): %4")
            .arg(kind, path)
            .arg(r.status)
            .arg(QString::fromUtf8(r.out + r.err));
    return {};
}

}  // namespace rastrel::testing
