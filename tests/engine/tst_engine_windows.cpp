// What only Windows does, checked on Windows itself (in CI: the cross-built tests under Wine):
// the workspace's access list read back through the Windows API, QGIS's .bat launcher started
// through cmd.exe from folders with blanks and Hangul, the hidden start, CR LF in the files the
// engine writes, the settings file under the user's profile, and the output-path rule on drive
// roots and backslash paths.
#include "engine_test_util.h"
#include "fake_launcher.h"

#include "platform.h"
#include "rastrel/config.h"
#include "rastrel/error.h"
#include "rastrel/paths.h"
#include "rastrel/render.h"
#include "rastrel/settings.h"
#include "workspace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

using namespace rastrel;
using rastrel::testing::FakePlan;
using rastrel::testing::MbtilesBuilder;

namespace {

QString sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    const QString s = QString::fromWCharArray(text);
    LocalFree(text);
    return s;
}

QString current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(static_cast<qsizetype>(size ? size : 1), '\0');
    QString sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    CloseHandle(token);
    return sid;
}

struct Ace {
    QString sid;
    bool allowed;
    ACCESS_MASK mask;
    BYTE flags;
};

// The folder's DACL as the file system keeps it, and whether it is protected from inheritance.
QList<Ace> read_dacl(const QString& path, bool* is_protected) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const QString native = QDir::toNativeSeparators(path);
    QList<Ace> aces;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return aces;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    *is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            aces << Ace{sid_text(&ace->SidStart), true, ace->Mask, header->AceFlags};
        } else {
            aces << Ace{QStringLiteral("type %1").arg(header->AceType), false, 0, header->AceFlags};
        }
    }
    LocalFree(sd);
    return aces;
}

// What the fake launcher reported of itself ("INFO {...}").
QJsonObject reported(const QStringList& logs) {
    for (const QString& line : logs)
        if (line.startsWith(QLatin1String("INFO ")))
            return QJsonDocument::fromJson(line.mid(5).toUtf8()).object();
    return {};
}

struct Run {
    QStringList logs;
    std::optional<QString> error;
    std::int64_t tiles = 0;
};

// One render through a fake .bat launcher placed in `launcher_dir`.
Run render_with(const QString& launcher_dir, const QString& work_dir, const FakePlan& plan) {
    ConversionRequest request;
    request.qgis_python = testing::make_fake_launcher(launcher_dir, QStringLiteral("python-qgis"), plan);
    request.dxf_path = QDir(work_dir).filePath(QStringLiteral("도면 1.dxf"));
    request.out_xyz = QDir(work_dir).filePath(QStringLiteral("도면 1.mbtiles"));
    request.crs_label = CRS_CHOICES[8].label;
    request.epsg = 5186;
    request.minz = 10;
    request.maxz = 12;
    Run run;
    try {
        run.tiles = run_qgis_render(
            request, [&](const QString& line) { run.logs << line; }, [](const QString&) {},
            QDir(work_dir).filePath(QStringLiteral("tmp")));
    } catch (const Error& e) {
        run.error = e.message();
    }
    return run;
}

FakePlan good_render() {
    return FakePlan()
        .report()
        .out(QStringLiteral("한글 출력 줄"))
        .mbtiles(QStringLiteral("{job:out_temp}"),
                 MbtilesBuilder().tiles(MbtilesBuilder::row_of_tiles(3)).blob_bytes(2000))
        .out(QStringLiteral("DONE"));
}

}  // namespace

class TstEngineWindows : public QObject {
    Q_OBJECT
private slots:
    void workspace_access_list();
    void bat_launcher_in_awkward_folders_data();
    void bat_launcher_in_awkward_folders();
    void launcher_starts_hidden();
    void child_output_in_utf8_and_code_page_949_data();
    void child_output_in_utf8_and_code_page_949();
    void written_files_use_crlf();
    void settings_under_user_profile_documents();
    void output_path_rule_on_real_paths_data();
    void output_path_rule_on_real_paths();
};

void TstEngineWindows::workspace_access_list() {
    QTemporaryDir parent;
    const QString ws = create_render_workspace(parent.path());
    bool is_protected = false;
    const QList<Ace> aces = read_dacl(ws, &is_protected);
    remove_render_workspace(ws);

    QVERIFY2(is_protected, "the workspace inherits nothing from its parent");
    QStringList sids;
    for (const Ace& ace : aces) {
        QVERIFY2(ace.allowed, qPrintable(ace.sid));
        QCOMPARE(ace.mask & FILE_ALL_ACCESS, DWORD(FILE_ALL_ACCESS));
        QVERIFY(ace.flags & OBJECT_INHERIT_ACE);
        QVERIFY(ace.flags & CONTAINER_INHERIT_ACE);
        sids << ace.sid;
    }
    sids.sort();
    QStringList expected{current_user_sid(), QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-32-544")};
    expected.sort();
    QCOMPARE(sids, expected);
}

void TstEngineWindows::bat_launcher_in_awkward_folders_data() {
    QTest::addColumn<QString>("launcher_folder");
    QTest::addColumn<QString>("work_folder");
    QTest::newRow("blanks") << "Program Files/QGIS 3.42.0/bin" << "현장 자료";
    QTest::newRow("Hangul and blanks") << "프로그램 파일/QGIS 3.42.0/bin" << "도면";
    QTest::newRow("parentheses and ampersand") << "Program Files (x86)/Q&A GIS/bin" << "a&b (1)";
    QTest::newRow("percent and caret") << "QGIS 100%/bin^x" << "작업 %TEMP%";
}

// QGIS's launcher is a .bat file, which Windows runs through cmd.exe: the job's arguments must
// reach the program unchanged, whatever the folders are called.
void TstEngineWindows::bat_launcher_in_awkward_folders() {
    QFETCH(QString, launcher_folder);
    QFETCH(QString, work_folder);
    QTemporaryDir root;
    const QString launcher_dir = root.filePath(launcher_folder);
    const QString work_dir = root.filePath(work_folder);
    QVERIFY(QDir().mkpath(work_dir));
    const Run run = render_with(launcher_dir, work_dir, good_render());
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString()) + "\n" + run.logs.join('\n')));
    QCOMPARE(run.tiles, std::int64_t(3));
    QVERIFY(run.logs.contains(QStringLiteral("한글 출력 줄")));
    const QJsonObject info = reported(run.logs);
    const QStringList args = info.value(QStringLiteral("args")).toVariant().toStringList();
    QCOMPARE(args.value(0), QStringLiteral("-u"));
    QVERIFY2(args.value(1).endsWith(QLatin1String("qgis_job.py")), qPrintable(args.join('|')));
    QVERIFY2(args.value(2).endsWith(QLatin1String("job.json")), qPrintable(args.join('|')));
    QCOMPARE(args.size(), 3);
    // The job file named on the command line is the one the driver wrote: its output path is
    // the one asked for.
    const QJsonObject job = QJsonDocument::fromJson(info.value(QStringLiteral("job_text")).toString().toUtf8()).object();
    QCOMPARE(QFileInfo(job.value(QStringLiteral("out_final")).toString()).fileName(), QStringLiteral("도면 1.mbtiles"));
    QCOMPARE(QFileInfo(job.value(QStringLiteral("out_final")).toString()).absolutePath(),
             QFileInfo(work_dir).absoluteFilePath());
}

void TstEngineWindows::launcher_starts_hidden() {
    QTemporaryDir root;
    const Run run = render_with(root.filePath(QStringLiteral("bin")), root.path(), good_render());
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    const QJsonObject info = reported(run.logs);
    QVERIFY(info.contains(QStringLiteral("console_window")));
    QCOMPARE(info.value(QStringLiteral("console_window")).toBool(), false);
}

void TstEngineWindows::child_output_in_utf8_and_code_page_949_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    // What the job script prints: UTF-8.
    QTest::newRow("UTF-8 Hangul") << QByteArray("진행 중 PROGRESS\r\n") << QStringLiteral("진행 중 PROGRESS");
    // What cmd.exe prints when QGIS's launcher cannot find its Python: the console's code page.
    QTest::newRow("code page 949")
        << QByteArray::fromHex("c1f6c1a4b5c820b0e6b7ceb8a620c3a3c0bb20bcf620bef8bdc0b4cfb4d92e0d0a")
        << QStringLiteral("지정된 경로를 찾을 수 없습니다.");
    QTest::newRow("code page 949, cut across writes")
        << QByteArray::fromHex("b5b5bf") + QByteArray::fromHex("f2b8bb0a") << QStringLiteral("도움말");
}

// Lines are read as UTF-8, and a line that is not UTF-8 in the system's code page: on Korean
// Windows cmd.exe's own messages show in Hangul instead of as replacement characters.
void TstEngineWindows::child_output_in_utf8_and_code_page_949() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    if (GetACP() != 949) QSKIP("the system code page is not 949 (Korean)");
    QTemporaryDir root;
    FakePlan plan;
    // Two writes, cut in the middle (in the 949 rows, inside a character).
    plan.raw(bytes.left(bytes.size() / 2)).sleep(50).raw(bytes.mid(bytes.size() / 2));
    const Run run = render_with(root.filePath(QStringLiteral("bin")), root.path(), plan.then(good_render()));
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.logs.value(0), line);
}

// Text files the engine writes have Windows line ends: the job file and the settings file.
void TstEngineWindows::written_files_use_crlf() {
    QTemporaryDir root;
    const Run run = render_with(root.filePath(QStringLiteral("bin")), root.path(), good_render());
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    const QString job_text = reported(run.logs).value(QStringLiteral("job_text")).toString();
    QVERIFY(job_text.contains(QStringLiteral("\r\n")));
    QCOMPARE(job_text.count(QLatin1Char('\n')), job_text.count(QStringLiteral("\r\n")));

    const QString config = root.filePath(QStringLiteral("settings.json"));
    save_launcher(QStringLiteral("C:\\Program Files\\QGIS 3.42.0\\bin\\python-qgis.bat"), config);
    QCOMPARE(testutil::read_bytes(config),
             QByteArray("{\r\n  \"qgis_python\": \"C:\\\\Program Files\\\\QGIS 3.42.0\\\\bin\\\\python-qgis.bat\"\r\n}"));
    QCOMPARE(load_saved_launcher(config), QStringLiteral("C:\\Program Files\\QGIS 3.42.0\\bin\\python-qgis.bat"));
}

void TstEngineWindows::settings_under_user_profile_documents() {
    const QString profile = qEnvironmentVariable("USERPROFILE");
    QVERIFY(!profile.isEmpty());
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(CONFIG_PATH)),
             QDir::cleanPath(QDir::fromNativeSeparators(profile) + QStringLiteral("/Documents/orvanta_rastrel_config.json")));
    QVERIFY(CONFIG_PATH.contains(QLatin1Char('\\')));
    QVERIFY(!CONFIG_PATH.contains(QLatin1Char('/')));
}

void TstEngineWindows::output_path_rule_on_real_paths_data() {
    QTest::addColumn<QString>("dxf");
    QTest::addColumn<QString>("expected");
    QTest::newRow("drive root, backslash") << "C:\\site.dxf" << "C:\\site.mbtiles";
    QTest::newRow("drive root, slash") << "C:/site.dxf" << "C:/site.mbtiles";
    QTest::newRow("backslash folders") << "C:\\현장\\2024 측량\\도면.DXF" << "C:\\현장\\2024 측량\\도면.mbtiles";
    QTest::newRow("mixed separators") << "C:/maps\\a.b\\site.dxf" << "C:/maps\\a.b\\site.mbtiles";
    QTest::newRow("dotted folder, no extension") << "C:\\a.b\\site" << "C:\\a.b\\site.mbtiles";
}

// On Windows itself the rule's result names the drawing's own folder, as Windows reads the path.
void TstEngineWindows::output_path_rule_on_real_paths() {
    QFETCH(QString, dxf);
    QFETCH(QString, expected);
    const QString out = derive_output_path(dxf, NATIVE_PATH_STYLE);
    QCOMPARE(out, expected);
    QCOMPARE(QFileInfo(out).absolutePath(), QFileInfo(dxf).absolutePath());
    QCOMPARE(QFileInfo(out).suffix(), QStringLiteral("mbtiles"));
}

QTEST_GUILESS_MAIN(TstEngineWindows)
#include "tst_engine_windows.moc"
