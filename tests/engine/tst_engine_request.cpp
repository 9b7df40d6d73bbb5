// The one check of a conversion's input: each fault alone and before later ones, the accepted
// request's values (absolute launcher, clamped zooms, the chosen entry).
#include "engine_test_util.h"
#include "fake_launcher.h"

#include "mbtiles_builder.h"

#include "rastrel/request.h"
#include "rastrel/settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace rastrel;


namespace {
// Placeholders of the table: "@LAUNCHER@" an existing file, "@DXF@" an existing DXF, "@DIR@" a
// folder, "@MISSING@" a path where nothing is.
QString expand(QString text, const QTemporaryDir& dir) {
    // Both @ signs belong to each placeholder, so "@DIR@" cannot match inside "@DIR_NATIVE@", nor
    // "@EMPTY@" inside "@NATIVE_EMPTY@", and the order of these replacements does not matter. Text
    // without a placeholder, such as "o" or "4 ", comes back unchanged, and blanks typed around a
    // placeholder stay around the path.
    text.replace(QStringLiteral("@LAUNCHER@"), dir.filePath(QStringLiteral("bin/python-qgis.bat")));
    text.replace(QStringLiteral("@DXF@"), dir.filePath(QStringLiteral("maps/site plan.dxf")));
    text.replace(QStringLiteral("@EMPTY@"), dir.filePath(QStringLiteral("maps/empty.dxf")));
    text.replace(QStringLiteral("@DWG@"), dir.filePath(QStringLiteral("maps/plan.dwg.dxf")));
    text.replace(QStringLiteral("@BINARY@"), dir.filePath(QStringLiteral("maps/binary.dxf")));
    // The native spellings differ from the plain ones only where the platform's separator is not
    // '/'. Refusals are compared letter for letter, so a row must use the spelling its message is
    // given in.
    text.replace(QStringLiteral("@NATIVE_EMPTY@"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("maps/empty.dxf"))));
    text.replace(QStringLiteral("@NATIVE_DWG@"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("maps/plan.dwg.dxf"))));
    text.replace(QStringLiteral("@NATIVE_BINARY@"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("maps/binary.dxf"))));
    // a path as the platform writes it, as messages that name a looked-up file show it
    text.replace(QStringLiteral("@DIR_NATIVE@"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("maps"))));
    // Neither "none" nor "gone" is created by check(), so the whole path is absent and not just
    // its last part.
    text.replace(QStringLiteral("@MISSING_NATIVE@"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("none/gone"))));
    text.replace(QStringLiteral("@DIR@"), dir.filePath(QStringLiteral("maps")));
    text.replace(QStringLiteral("@MISSING@"), dir.filePath(QStringLiteral("none/gone")));
    return text;
}
// Shares the int column "fault" with the InputError::Kind values, so it has to stay outside their
// range. A kind equal to it would make check() treat a refusal row as an accepted one.
constexpr int ACCEPTED = -1;
}  // namespace

// Qt Test runs each private slot as a test and pairs it by name with the slot ending in _data,
// which supplies its rows. Renaming check or file_at_the_output means renaming its partner too.
class TstEngineRequest : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void bare_launcher_name_is_the_checked_file();
    void blanks_trimmed_only_when_the_typed_name_is_missing();
    void file_at_the_output_data();
    void file_at_the_output();
};

// Rows hold the form's text as typed, with placeholders for paths, because the temporary folder
// exists only once check() runs. A refusal row often carries later faults as well, which pins the
// order of the checks: EPSG, launcher, DXF, output, then zooms.
void TstEngineRequest::check_data() {
    QTest::addColumn<QString>("epsg");
    QTest::addColumn<QString>("launcher");
    QTest::addColumn<QString>("dxf");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("minz");
    QTest::addColumn<QString>("maxz");
    QTest::addColumn<int>("fault");  // an InputError::Kind, or ACCEPTED
    QTest::addColumn<QString>("message");
    // The zooms expected in the accepted request, after clamping. Refusal rows fill both with 0,
    // and check() returns before reading them.
    QTest::addColumn<int>("used_min");
    QTest::addColumn<int>("used_max");
    // The refusal lists the codes in exactly this order, which is not numeric, and the whole
    // message is compared. Adding or moving a code means changing this text too.
    const QString codes = QStringLiteral("32652, 5179, 5185, 5186, 5187, 5188, 5181, 5173, 5174, 5175, 5176");
    const QString launcher_msg = rastrel::testing::LAUNCHER_REFUSAL;
    const QString dxf_msg = QStringLiteral("DXF 파일을 선택하세요.");
    const QString out_msg = QStringLiteral("출력 경로를 만들 수 없습니다. DXF를 다시 선택해주세요.");
    const QString order_msg = QStringLiteral("min zoom은 max zoom보다 클 수 없습니다.");
    using K = InputError::Kind;
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    row("defaults") << "5186" << "@LAUNCHER@" << "@DXF@" << "out.mbtiles" << "6" << "18" << ACCEPTED << "" << 6 << 18;
    row("blanks around everything") << " 5179 " << "  @LAUNCHER@ " << " @DXF@ " << " out.mbtiles " << " 3 " << "4 "
                                    << ACCEPTED << "" << 3 << 4;
    // Both zooms are over the top of the range: 25 and 30 each become 19.
    row("zooms clamped") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "25" << "30" << ACCEPTED << "" << 19 << 19;
    // -3 is raised to 0, and 12.9 loses its fraction to give 12; it is not rounded to 13.
    row("negative and fraction") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "-3" << "12.9" << ACCEPTED << "" << 0 << 12;
    // 20 is above 19 as typed, but both are 19 once clamped, so the order is judged on the clamped
    // values and the row is accepted.
    row("min above max before clamping") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "20" << "19" << ACCEPTED << "" << 19 << 19;
    row("EPSG not offered") << "4326" << "@LAUNCHER@" << "@DXF@" << "o" << "6" << "18" << int(K::Epsg)
                            << QStringLiteral("지원하지 않는 EPSG 코드입니다: 4326\n사용할 수 있는 코드: ") + codes << 0 << 0;
    // Launcher, DXF and output are blank and the min zoom is a letter, yet only the EPSG fault is
    // reported.
    row("EPSG not a number, before the launcher") << "abc" << "" << "" << "" << "x" << "18" << int(K::Epsg)
                            << QStringLiteral("지원하지 않는 EPSG 코드입니다: abc\n사용할 수 있는 코드: ") + codes << 0 << 0;
    row("launcher blank") << "5186" << "   " << "@DXF@" << "o" << "6" << "18" << int(K::Launcher) << launcher_msg << 0 << 0;
    // The folder exists, so existence alone is not enough for a launcher; it gets the same refusal
    // as a blank one.
    row("launcher folder") << "5186" << "@DIR@" << "@DXF@" << "o" << "6" << "18" << int(K::Launcher) << launcher_msg << 0 << 0;
    // Three faults at once: launcher, DXF and min zoom. The launcher's is the one returned.
    row("launcher and DXF missing") << "5186" << "@MISSING@" << "@MISSING@" << "o" << "x" << "18" << int(K::Launcher)
                                    << launcher_msg << 0 << 0;
    // A blank DXF field asks the user to choose a file, while a path that was looked up and
    // rejected is named in its message.
    row("DXF blank") << "5186" << "@LAUNCHER@" << " " << "o" << "6" << "18" << int(K::Dxf) << dxf_msg << 0 << 0;
    row("DXF folder") << "5186" << "@LAUNCHER@" << "@DIR@" << "o" << "6" << "18" << int(K::Dxf)
                      << QStringLiteral("DXF 경로가 일반 파일이 아닙니다(폴더, 장치 등): '@DIR_NATIVE@'") << 0 << 0;
    // A missing drawing is named: the user sees which path was looked at.
    row("DXF missing, zooms out of order") << "5186" << "@LAUNCHER@" << "@MISSING@" << "o" << "12" << "8" << int(K::Dxf)
                                           << QStringLiteral("DXF 파일을 찾을 수 없습니다: '@MISSING_NATIVE@'") << 0 << 0;
    // Drawings no QGIS reads are named before QGIS starts, each with its own cause, and before
    // the output and zoom faults.
    row("DXF empty") << "5186" << "@LAUNCHER@" << "@EMPTY@" << "  " << "abc" << "18" << int(K::DxfContent)
                     << QStringLiteral("DXF 파일이 비어 있습니다(0바이트). 도면을 다시 저장하거나 다른 파일을 선택하세요: '@NATIVE_EMPTY@'")
                     << 0 << 0;
    // The name ends in .dxf but the content opens with AC1027, so the file is judged by its first
    // bytes, and that tag is repeated in the message.
    row("a DWG renamed .dxf") << "5186" << "@LAUNCHER@" << "@DWG@" << "o" << "6" << "18" << int(K::DxfContent)
                              << QStringLiteral("DXF가 아니라 DWG 파일입니다(AC1027). CAD 프로그램에서 DXF로 저장한 뒤 변환하세요: '@NATIVE_DWG@'")
                              << 0 << 0;
    // Unlike the other refusals that name a path, this one puts no quotes around it, and the exact
    // comparison depends on that.
    row("a binary DXF") << "5186" << "@LAUNCHER@" << "@BINARY@" << "o" << "6" << "18" << int(K::DxfContent)
                        << QStringLiteral("바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 ASCII DXF로 다시 저장한 뒤 변환하세요: @NATIVE_BINARY@")
                        << 0 << 0;
    // The launcher is also an existing file that is no package, yet the kind is OutputPath and not
    // OutputNotPackage: being the same file as an input is found first. The path is shown here as
    // typed, with forward slashes.
    row("output is the launcher") << "5186" << "@LAUNCHER@" << "@DXF@" << "@LAUNCHER@" << "6" << "18" << int(K::OutputPath)
                                  << QStringLiteral("출력 파일이 QGIS Python 실행 파일과 같은 파일입니다. 다른 출력 경로를 지정하세요: '@LAUNCHER@'")
                                  << 0 << 0;
    row("output blank, before zoom") << "5186" << "@LAUNCHER@" << "@DXF@" << "  " << "abc" << "18" << int(K::Output)
                                     << out_msg << 0 << 0;
    row("min letters") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "abc" << "18" << int(K::ZoomNotNumber)
                       << QStringLiteral("줌레벨은 숫자여야 합니다: abc") << 0 << 0;
    // An empty zoom is refused rather than replaced by a default, so the message ends right after
    // the colon and blank.
    row("min empty") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "" << "18" << int(K::ZoomNotNumber)
                     << QStringLiteral("줌레벨은 숫자여야 합니다: ") << 0 << 0;
    // The text has to be a number as a whole; "1a" is not read as 1.
    row("max letters") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "6" << "1a" << int(K::ZoomNotNumber)
                       << QStringLiteral("줌레벨은 숫자여야 합니다: 1a") << 0 << 0;
    // The min of 12 is a valid number, so the fault quotes the max. No order can be judged until
    // both have been read.
    row("letters before order") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "12" << "x" << int(K::ZoomNotNumber)
                                << QStringLiteral("줌레벨은 숫자여야 합니다: x") << 0 << 0;
    row("min above max") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "12" << "8" << int(K::ZoomOrder) << order_msg << 0 << 0;
    // 19.5 becomes 19 and -2 becomes 0, and 19 is still above 0, so clamping does not hide a wrong
    // order.
    row("min above max after clamping") << "5186" << "@LAUNCHER@" << "@DXF@" << "o" << "19.5" << "-2" << int(K::ZoomOrder)
                                        << order_msg << 0 << 0;
}

// Runs once per row: builds a fresh folder with every file a placeholder can name, fills a form,
// calls check_request and compares either the error or the request.
void TstEngineRequest::check() {
    QFETCH(QString, epsg);
    QFETCH(QString, launcher);
    QFETCH(QString, dxf);
    QFETCH(QString, out);
    QFETCH(QString, minz);
    QFETCH(QString, maxz);
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(int, used_min);
    QFETCH(int, used_max);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    // This folder holds the drawings and is itself the value of "@DIR@" for the rows that give a
    // folder where a file is wanted.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("maps"))));
    testutil::write_bytes(dir.filePath(QStringLiteral("bin/python-qgis.bat")), "@echo off\r\n");
    testutil::write_bytes(dir.filePath(QStringLiteral("maps/site plan.dxf")), "0\nEOF\n");
    testutil::write_bytes(dir.filePath(QStringLiteral("maps/empty.dxf")), QByteArray());
    // The length is given because the bytes contain zeros, where a plain C string would end: 6 for
    // the tag, 6 zeros and the final 0x1f make 13.
    testutil::write_bytes(dir.filePath(QStringLiteral("maps/plan.dwg.dxf")), QByteArray("AC1027\x00\x00\x00\x00\x00\x00\x1f", 13));
    // 18 characters, CR, LF, 0x1a and a zero make the 22 bytes; without the explicit length the
    // closing zero would be lost.
    testutil::write_bytes(dir.filePath(QStringLiteral("maps/binary.dxf")),
                          QByteArray("AutoCAD Binary DXF\r\n\x1a\x00", 22) + QByteArray(40, '\0'));

    // The zooms and the EPSG code go in as raw text, blanks included, since trimming and parsing
    // them is part of what is tested.
    RequestForm form;
    form.epsg = epsg;
    form.qgis_python = expand(launcher, dir);
    form.dxf_path = expand(dxf, dir);
    form.out_xyz = expand(out, dir);
    form.minz = minz;
    form.maxz = maxz;
    const std::variant<ConversionRequest, InputError> checked = check_request(form);
    if (fault != ACCEPTED) {
        const InputError* error = std::get_if<InputError>(&checked);
        QVERIFY(error);
        QCOMPARE(int(error->kind), fault);
        // The expected message is expanded with the same folder as the form, so paths quoted in it
        // match this row's files.
        QCOMPARE(error->message, expand(message, dir));
        return;
    }
    const ConversionRequest* request = std::get_if<ConversionRequest>(&checked);
    // QFAIL prints the refusal and also returns from the test, so request is not null below.
    if (!request) QFAIL(qPrintable(std::get<InputError>(checked).message));
    // Each accepted row uses "@LAUNCHER@", so one expected value serves them all. The launcher
    // comes back in native form, whereas the DXF and output paths below keep the separators they
    // were typed with.
    QCOMPARE(request->qgis_python,
             QDir::toNativeSeparators(dir.filePath(QStringLiteral("bin/python-qgis.bat"))));
    QCOMPARE(request->dxf_path, form.dxf_path.trimmed());
    QCOMPARE(request->out_xyz, form.out_xyz.trimmed());
    QCOMPARE(request->epsg, epsg.trimmed().toInt());
    // The lookup result is dereferenced without a test, which relies on an accepted code being
    // among the offered choices.
    QCOMPARE(request->crs_label, find_crs_choice(request->epsg)->label);
    QCOMPARE(request->minz, used_min);
    QCOMPARE(request->maxz, used_max);
}

// A launcher given by a bare name is the file of that name in the working folder, as checked,
// never a program of that name found on PATH.
void TstEngineRequest::bare_launcher_name_is_the_checked_file() {
    QTemporaryDir dir;
    testutil::write_bytes(dir.filePath(QStringLiteral("python3")), "not the system's python");
    testutil::write_bytes(dir.filePath(QStringLiteral("site.dxf")), "0\nEOF\n");
    // The working folder belongs to the whole process. It is put back before the result is
    // examined, because a failing check returns at once and would leave later tests running in a
    // folder that is about to be deleted.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The EPSG code and the zooms are left as the form starts out, which is why the default code
    // and its label are expected at the end.
    RequestForm form;
    form.qgis_python = QStringLiteral("python3");
    form.dxf_path = QStringLiteral("site.dxf");
    form.out_xyz = QStringLiteral("site.mbtiles");
    const std::variant<ConversionRequest, InputError> checked = check_request(form);
    QVERIFY(QDir::setCurrent(before));
    const ConversionRequest* request = std::get_if<ConversionRequest>(&checked);
    QVERIFY(request);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, giving one file two spellings. A file that does not exist yields an empty canonical
    // path, which would not match.
    QCOMPARE(QFileInfo(request->qgis_python).canonicalFilePath(),
             QFileInfo(dir.filePath(QStringLiteral("python3"))).canonicalFilePath());
    QVERIFY(QFileInfo(request->qgis_python).isAbsolute());
    QCOMPARE(request->epsg, DEFAULT_EPSG);
    QCOMPARE(request->crs_label, default_crs_label());
}

// " plan.dxf" beside "plan.dxf" is its own drawing; " other.dxf " where only "other.dxf"
// exists is the trimmed name.
void TstEngineRequest::blanks_trimmed_only_when_the_typed_name_is_missing() {
    QTemporaryDir dir;
    testutil::write_bytes(dir.filePath(QStringLiteral("python3")), "launcher");
    testutil::write_bytes(dir.filePath(QStringLiteral("plan.dxf")), "0\nEOF\n");
    testutil::write_bytes(dir.filePath(QStringLiteral(" plan.dxf")), "0\nEOF\n");
    testutil::write_bytes(dir.filePath(QStringLiteral("other.dxf")), "0\nEOF\n");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Returns the accepted DXF path, or the refusal's text behind "refused: ", so that an
    // unexpected refusal shows up in the comparisons below. The names are relative, so it must be
    // called while the temporary folder is current.
    const auto checked_dxf = [](const QString& typed) {
        RequestForm form;
        form.qgis_python = QStringLiteral("python3");
        form.dxf_path = typed;
        form.out_xyz = QStringLiteral("out.mbtiles");
        const std::variant<ConversionRequest, InputError> checked = check_request(form);
        const ConversionRequest* request = std::get_if<ConversionRequest>(&checked);
        return request ? request->dxf_path : QStringLiteral("refused: ") + std::get<InputError>(checked).message;
    };
    const QString blank_led = checked_dxf(QStringLiteral(" plan.dxf"));
    const QString padded = checked_dxf(QStringLiteral(" other.dxf "));
    const QString plain = checked_dxf(QStringLiteral("plan.dxf"));
    // All three results are collected first, and the working folder is restored before any of them
    // is compared.
    QVERIFY(QDir::setCurrent(before));
    // The typed name exists with its leading blank, so it is kept, even though the trimmed name
    // exists too.
    QCOMPARE(blank_led, QStringLiteral(" plan.dxf"));
    QCOMPARE(padded, QStringLiteral("other.dxf"));
    QCOMPARE(plain, QStringLiteral("plan.dxf"));
}

// What stands at the output path: an earlier package (a tiles table or view) is replaced as
// before; any other file is refused with its own kind named, unless replace_other is given. The
// check reads only: the file keeps its bytes and nothing appears beside it.
void TstEngineRequest::file_at_the_output_data() {
    // Selects which file file_at_the_output writes. A kind that matches none of its branches
    // writes nothing, which is how "none" works, so a misspelt kind in an accepted row would pass
    // without testing its file.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("what");  // empty: accepted without replace_other
    QTest::newRow("nothing there") << "none" << "";
    QTest::newRow("earlier package") << "package" << "";
    QTest::newRow("package whose tiles are a view") << "view" << "";
    QTest::newRow("JPEG renamed .mbtiles") << "jpeg" << "JPEG 그림";
    QTest::newRow("PNG") << "png" << "PNG 그림";
    QTest::newRow("another DXF") << "dxf" << "DXF 도면";
    QTest::newRow("a DXF opening with a comment") << "dxf_comment" << "DXF 도면";
    QTest::newRow("a DWG") << "dwg" << "DWG 도면";
    QTest::newRow("empty file") << "empty" << "빈 파일, 0바이트";
    QTest::newRow("SQLite without tiles") << "sqlite" << "tiles 테이블이 없는 SQLite 데이터베이스";
    // Ends in a comma and a blank because a cause follows within the parentheses. Only the start
    // and end of the message are compared, so the cause's wording is left open.
    QTest::newRow("damaged SQLite") << "damaged" << "읽을 수 없는 SQLite 데이터베이스, ";
    QTest::newRow("plain text") << "text" << "MBTiles가 아닌 파일";
}

void TstEngineRequest::file_at_the_output() {
    QFETCH(QString, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString launcher = dir.filePath(QStringLiteral("python3"));
    const QString dxf = dir.filePath(QStringLiteral("site.dxf"));
    const QString out = dir.filePath(QStringLiteral("site.mbtiles"));
    testutil::write_bytes(launcher, "launcher");
    testutil::write_bytes(dxf, "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nEOF\n");
    using rastrel::testing::MbtilesBuilder;
    // The builder's write returns a text, and an empty one is taken as success. A failure
    // therefore appears in the test output as the text itself.
    if (kind == QLatin1String("package")) QCOMPARE(MbtilesBuilder().tiles({{3, 1, 1}}).write(out), QString());
    // Both kinds start from the same database with its tiles stored in a table named map. The view
    // added next is the only difference between the accepted one and the refused one.
    if (kind == QLatin1String("view") || kind == QLatin1String("sqlite"))
        QCOMPARE(MbtilesBuilder().table(QStringLiteral("map")).tiles({{3, 1, 1}}).write(out), QString());
    if (kind == QLatin1String("view"))
        QVERIFY(testutil::exec_sql(out, QStringLiteral("CREATE VIEW tiles AS SELECT * FROM map;")));
    if (kind == QLatin1String("jpeg")) testutil::write_bytes(out, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(3000, 'j'));
    if (kind == QLatin1String("png")) testutil::write_bytes(out, QByteArray("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16));
    // Padded group codes and CRLF line ends, unlike the bare LF drawing used as input, must still
    // be recognised as a DXF.
    if (kind == QLatin1String("dxf")) testutil::write_bytes(out, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n");
    if (kind == QLatin1String("dxf_comment")) testutil::write_bytes(out, "999\ndrawn by hand\n  0\nSECTION\n");
    if (kind == QLatin1String("dwg")) testutil::write_bytes(out, QByteArray("AC1032\x00\x00\x00\x00\x00\x00", 12));
    if (kind == QLatin1String("empty")) testutil::write_bytes(out, QByteArray());
    // The text has 15 characters; a length of 16 takes in the literal's closing zero, completing
    // the SQLite header string. The filler after it is no valid database, so the file looks like
    // SQLite but cannot be read.
    if (kind == QLatin1String("damaged"))
        testutil::write_bytes(out, QByteArray("SQLite format 3", 16) + QByteArray(4000, '\x7f'));
    if (kind == QLatin1String("text")) testutil::write_bytes(out, "notes about the site\n");
    const QByteArray before = testutil::read_bytes(out);
    // Taken before the check, hidden files included, so that a journal or other side file left by
    // opening the database would show up as a difference.
    const QStringList listing = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    RequestForm form;
    form.qgis_python = launcher;
    form.dxf_path = dxf;
    form.out_xyz = out;
    const std::variant<ConversionRequest, InputError> checked = check_request(form);
    if (what.isEmpty()) {
        if (const InputError* error = std::get_if<InputError>(&checked)) QFAIL(qPrintable(error->message));
    } else {
        const InputError* error = std::get_if<InputError>(&checked);
        QVERIFY(error);
        QCOMPARE(int(error->kind), int(InputError::Kind::OutputNotPackage));
        // The opening parenthesis is part of the compared text, so the description has to come
        // first inside it.
        const QString head = QStringLiteral("출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(") + what;
        QVERIFY2(error->message.startsWith(head), qPrintable(error->message));
        QVERIFY2(error->message.endsWith(QStringLiteral("): '") + QDir::toNativeSeparators(out) + QLatin1Char('\'')),
                 qPrintable(error->message));
        // The user's word lets it be replaced.
        form.replace_other = true;
        // The same form is checked again with only the flag changed and the same file still in
        // place, so the flag alone turns the refusal into acceptance.
        QVERIFY(std::holds_alternative<ConversionRequest>(check_request(form)));
    }
    // Covers the second check too: accepting a replacement must not yet touch the file.
    QCOMPARE(testutil::read_bytes(out), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), listing);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEngineRequest)
#include "tst_engine_request.moc"
