#pragma once
// Other programs run by the tests: with a time limit that counts as a failure, and the DXF
// fixture module.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace rastrel::testing {

struct ProcessResult {
    bool finished = false;  // false: still running when the time was up (it was killed) or never started
    int status = -1;        // the exit code; -1 for a crash, -2 when not finished
    QByteArray out;
    QByteArray err;
};

// Runs `program` without a shell and waits at most `timeout_ms`; a program still running then is
// killed and reported as not finished, never as a success with the output so far.
ProcessResult run_process(const QString& program, const QStringList& args, int timeout_ms,
                          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                          const QString& working_dir = {});

// Writes a real DXF drawing through the one fixture module (dxf_fixtures.py, ezdxf under the
// tests' Python): `kind` is one of its drawings ("small_square", "survey_sketch", "full").
// Returns an error text, empty on success.
QString write_dxf(const QString& kind, const QString& path);

}  // namespace rastrel::testing
