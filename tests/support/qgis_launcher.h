#pragma once
// The QGIS Python launcher of the tests that run the real QGIS: the one the build was configured
// with (RASTREL_TEST_QGIS_PYTHON in CMake), unless the environment variable of the same name
// names another, so that one build runs those tests against several QGIS versions
// (scripts/test-qgis-root.sh: a newer QGIS in a Debian root).

#include <QString>
#include <QtGlobal>

namespace rastrel::testing {

inline QString qgis_python(const char* configured) {
    const QString chosen = qEnvironmentVariable("RASTREL_TEST_QGIS_PYTHON");
    return chosen.isEmpty() ? QString::fromUtf8(configured) : chosen;
}

}  // namespace rastrel::testing
