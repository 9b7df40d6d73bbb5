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
// The DACL of a security descriptor, and whether it is protected from inheritance.
QList<Ace> dacl_of(PSECURITY_DESCRIPTOR sd, bool* is_protected) {
    QList<Ace> aces;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    *is_protected = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return aces;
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
    return aces;
}

// The folder's DACL as the file system keeps it.
QList<Ace> read_dacl(const QString& path, bool* is_protected) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const QString native = QDir::toNativeSeparators(path);
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(native.utf16()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return {};
    const QList<Ace> aces = dacl_of(sd, is_protected);
    LocalFree(sd);
    return aces;
}

// Wine keeps the access list of a folder made with one only as POSIX permission bits: read back,
// it is the owner and SYSTEM, and not marked protected.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

QStringList sids_of(const QList<Ace>& aces) {
    QStringList sids;
    for (const Ace& ace : aces) sids << ace.sid;
    sids.sort();
    return sids;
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
// The workspace goes under `tmp_root` (by default a "tmp" folder of the work folder).
Run render_with(const QString& launcher_dir, const QString& work_dir, const FakePlan& plan,
                const QString& tmp_root = QString()) {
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
            tmp_root.isEmpty() ? QDir(work_dir).filePath(QStringLiteral("tmp")) : tmp_root);
    } catch (const Error& e) {
        run.error = e.message();
    }
    return run;
}

FakePlan good_render() {
    return FakePlan()
        .report()
        .out(QStringLiteral("한글 출력 줄"))
        .out(QStringLiteral("EST_TILES_TOTAL: 3"))
        .mbtiles(QStringLiteral("{job:out_temp}"),
                 MbtilesBuilder()
                     .tiles({{10, 873, 627}, {11, 1746, 1255}, {12, 3492, 2511}})  // every zoom asked for
                     .blob_bytes(2000))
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

// The workspace's own access list: the user, SYSTEM and the Administrators, full control,
// inherited inside, protected. Checked on the descriptor the folder is made with, and on what the
// file system gives back for a workspace made inside a parent that grants Everyone full control.
void TstEngineWindows::workspace_access_list() {
    QStringList expected{current_user_sid(), QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-32-544")};
    expected.sort();

    PSECURITY_DESCRIPTOR made_with = nullptr;
    const QString sddl = platform::private_dir_sddl(current_user_sid());
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(sddl.utf16()),
                                                                 SDDL_REVISION_1, &made_with, nullptr));
    bool made_protected = false;
    const QList<Ace> made_aces = dacl_of(made_with, &made_protected);
    LocalFree(made_with);
    QVERIFY(made_protected);
    QCOMPARE(sids_of(made_aces), expected);
    for (const Ace& ace : made_aces) {
        QVERIFY2(ace.allowed, qPrintable(ace.sid));
        QCOMPARE(ace.mask & FILE_ALL_ACCESS, DWORD(FILE_ALL_ACCESS));
        QVERIFY(ace.flags & OBJECT_INHERIT_ACE);
        QVERIFY(ace.flags & CONTAINER_INHERIT_ACE);
    }

    QTemporaryDir parent;
    const QString open_to_all =
        QStringLiteral("D:(A;OICI;FA;;;WD)(A;OICI;FA;;;%1)").arg(current_user_sid());
    PSECURITY_DESCRIPTOR parent_sd = nullptr;
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        reinterpret_cast<LPCWSTR>(open_to_all.utf16()), SDDL_REVISION_1, &parent_sd, nullptr));
    QVERIFY(SetFileSecurityW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(parent.path()).utf16()),
                             DACL_SECURITY_INFORMATION, parent_sd));
    LocalFree(parent_sd);
    bool parent_protected = false;
    QVERIFY(sids_of(read_dacl(parent.path(), &parent_protected)).contains(QStringLiteral("S-1-1-0")));

    const QString ws = create_render_workspace(parent.path());
    bool is_protected = false;
    const QList<Ace> aces = read_dacl(ws, &is_protected);
    const QString inside = QDir(ws).filePath(QStringLiteral("job.json"));
    testutil::write_bytes(inside, "{}");
    bool file_protected = false;
    const QStringList file_sids = sids_of(read_dacl(inside, &file_protected));
    remove_render_workspace(ws);

    // Nothing of the parent's reaches the workspace.
    const QStringList sids = sids_of(aces);
    QVERIFY2(!sids.isEmpty(), "the workspace has an access list");
    for (const QString& sid : sids) QVERIFY2(expected.contains(sid), qPrintable(sids.join(' ')));
    for (const Ace& ace : aces) QVERIFY2(!(ace.flags & INHERITED_ACE), qPrintable(ace.sid));
    if (under_wine()) {
        qInfo("Wine keeps these lists as permission bits: read back, the workspace is checked for "
              "nothing from its parent, the whole list and its protection on the descriptor, and "
              "the job file not at all (Wine shows its 'other' bits as Everyone)");
        return;
    }
    QCOMPARE(sids, expected);
    QCOMPARE(file_sids, expected);
    QVERIFY2(is_protected, "the workspace's list is marked as taking nothing from its parent");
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
    // The workspace is where the program puts it (a temporary folder of its own), so only the
    // launcher's path and the drawing's folder carry the awkward names.
    const Run run = render_with(launcher_dir, work_dir, good_render(), root.filePath(QStringLiteral("temp")));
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
