// Fixed settings, coordinate-system lookups, number text, zoom reading, path rules and the saved
// settings file.
#include "engine_test_util.h"

#include "config_json.h"
#include "rastrel/paths.h"
#include "rastrel/settings.h"
#include "rastrel/size_guard.h"
#include "rastrel/stop.h"
#include "rastrel/text.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace rastrel;

// Checks the engine's small pure functions and its settings file against exact expected values.
// For most tests a `_data` function fills a table, and Qt Test calls the function of the same name
// without that suffix once per row. Path and save functions take the path style as an argument, so
// Windows and POSIX rules are both tested on whichever system runs the tests. Tests that touch the
// disk make their own temporary folder, so no test depends on another or on their order.
class TstEngineBasics : public QObject {
    Q_OBJECT
private slots:
    void crs_labels_in_order();
    void default_crs_label_is_central_belt();
    void selected_epsg_data();
    void selected_epsg();
    void clamp_zoom_data();
    void clamp_zoom();
    void float_text_data();
    void float_text();
    void read_zoom_text_data();
    void read_zoom_text();
    void derive_output_path_data();
    void derive_output_path();
    void mbtiles_name_data();
    void mbtiles_name();
    void fixed_values();
    void load_config_data();
    void load_config();
    void launcher_from_config_data();
    void launcher_from_config();
    void save_config_exact_bytes_data();
    void save_config_exact_bytes();
    void save_config_replaces_other_members();
    void failed_save_keeps_old_file();
    void render_time_text_data();
    void render_time_text();
    void size_question_with_strays();
};

// The table is compared by position and by full text, double blanks included, because a label is
// also the key by which `epsg_for_label` finds its code. Changing one character of a label changes
// what is looked up.
void TstEngineBasics::crs_labels_in_order() {
    const QList<QPair<QString, int>> expected = {
        {QStringLiteral("UTM 52N / EPSG:32652  | WGS 84 / UTM zone 52N"), 32652},
        {QStringLiteral("통합(UTM-K) / EPSG:5179  | UTM-K (GRS80)  | 네이버지도/국토정보플랫폼 (원점 127.5°)"), 5179},
        {QStringLiteral("서부(West) / EPSG:5185  | Korea 2000 / West Belt  | 서해안 (원점 125°)"), 5185},
        {QStringLiteral("중부(Central) / EPSG:5186  | Korea 2000 / Central Belt  | 수도권/충청/전라 내륙 (원점 127°) [기본]"), 5186},
        {QStringLiteral("동부(East) / EPSG:5187  | Korea 2000 / East Belt  | 경상/강원 일부 (원점 129°)"), 5187},
        {QStringLiteral("동해(East Sea) / EPSG:5188  | Korea 2000 / East Sea Belt  | 울릉/독도 (원점 131°)"), 5188},
        {QStringLiteral("중부(Kakao) / EPSG:5181  | Korea 2000 / Central (Modified)  | 카카오맵 (Y축 500,000)"), 5181},
        {QStringLiteral("서부(West) / EPSG:5173  | Korean 1985 / Modified West  | 보정된 서부원점"), 5173},
        {QStringLiteral("중부(Central) / EPSG:5174  | Korean 1985 / Modified Central  | 가장 흔한 구 좌표계(수도권 지적도 등)"), 5174},
        {QStringLiteral("제주(Jeju) / EPSG:5175  | Korean 1985 / Modified Jeju  | 제주 전용"), 5175},
        {QStringLiteral("동부(East) / EPSG:5176  | Korean 1985 / Modified East  | 보정된 동부원점"), 5176},
    };
    // The count is checked first, so the loop cannot index past the end of `CRS_CHOICES`, and an
    // added entry cannot go unnoticed.
    QCOMPARE(CRS_CHOICES.size(), size_t(11));
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(CRS_CHOICES[size_t(i)].label, expected[i].first);
        QCOMPARE(CRS_CHOICES[size_t(i)].epsg, expected[i].second);
    }
}

void TstEngineBasics::default_crs_label_is_central_belt() {
    // Index 3 is the fourth entry, EPSG:5186, the same code that `epsg_for_label` gives for a
    // label it does not know.
    QCOMPARE(default_crs_label(), CRS_CHOICES[3].label);
    QVERIFY(default_crs_label().endsWith(QStringLiteral("[기본]")));
}

// A label must match an entry exactly; anything else gives 5186. The near misses below each differ
// from a real label in one way: an added blank, letter case, or blanks run together.
void TstEngineBasics::selected_epsg_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("epsg");
    QTest::newRow("entry 1") << CRS_CHOICES[0].label << 32652;
    QTest::newRow("entry 9") << CRS_CHOICES[8].label << 5174;
    // Entries 3 and 8 both begin with "서부(West)" but mean 5185 and 5173, so matching on the first
    // part alone would pick the wrong system.
    QTest::newRow("entry 8, same first part as 3") << CRS_CHOICES[7].label << 5173;
    QTest::newRow("empty") << QString() << 5186;
    QTest::newRow("trailing blank") << CRS_CHOICES[0].label + QLatin1Char(' ') << 5186;
    QTest::newRow("other case") << CRS_CHOICES[0].label.toLower() << 5186;
    QString single = CRS_CHOICES[8].label;
    single.replace(QStringLiteral("  "), QStringLiteral(" "));
    QTest::newRow("single blanks") << single << 5186;
    // The text names 5174 yet the result is 5186: the code is not read out of the label's text.
    QTest::newRow("first part only") << QStringLiteral("중부(Central) / EPSG:5174") << 5186;
}

void TstEngineBasics::selected_epsg() {
    QFETCH(QString, label);
    QFETCH(int, epsg);
    QCOMPARE(epsg_for_label(label), epsg);
}

// Values are cut toward zero and held within 0 to 19: 7.9 gives 7, -0.5 gives 0 and 19.99 gives
// 19, with no rounding up.
void TstEngineBasics::clamp_zoom_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("clamped");
    QTest::newRow("25") << 25.0 << 19;
    QTest::newRow("-3") << -3.0 << 0;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("19") << 19.0 << 19;
    QTest::newRow("7.9") << 7.9 << 7;
    QTest::newRow("-0.5") << -0.5 << 0;
    QTest::newRow("19.99") << 19.99 << 19;
    // 1e300 does not fit an int, and converting such a double is undefined in C++, so the range
    // has to be applied before the conversion.
    QTest::newRow("huge") << 1e300 << 19;
    // NaN compares false with every number, so plain range tests can let it through; the expected
    // result is 0.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TstEngineBasics::clamp_zoom() {
    QFETCH(double, value);
    QFETCH(int, clamped);
    // The `rastrel::` prefix is needed: inside the class, the bare name would find the test method
    // of the same name instead of the engine's function.
    QCOMPARE(rastrel::clamp_zoom(value), clamped);
}

// The text is the shortest one that reads back as the same double, and a whole number keeps ".0".
// Fixed notation runs from 0.0001 up to below 1e16: 1e15 is written out in full, while 1e16 and
// 1e-05 take an exponent of at least two digits.
void TstEngineBasics::float_text_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("180") << 180.0 << QStringLiteral("180.0");
    QTest::newRow("margin") << 0.05 << QStringLiteral("0.05");
    QTest::newRow("1e-05") << 1e-05 << QStringLiteral("1e-05");
    QTest::newRow("1e+16") << 1e16 << QStringLiteral("1e+16");
    QTest::newRow("mercator lat") << 85.0511287798066 << QStringLiteral("85.0511287798066");
    QTest::newRow("-180") << -180.0 << QStringLiteral("-180.0");
    QTest::newRow("-85") << -85.0511287798066 << QStringLiteral("-85.0511287798066");
    QTest::newRow("-1e-05") << -1e-05 << QStringLiteral("-1e-05");
    QTest::newRow("-2.5e+20") << -2.5e20 << QStringLiteral("-2.5e+20");
    QTest::newRow("1e15") << 1e15 << QStringLiteral("1000000000000000.0");
    QTest::newRow("0.0001") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("0.00012345") << 0.00012345 << QStringLiteral("0.00012345");
    QTest::newRow("0") << 0.0 << QStringLiteral("0.0");
    // The sum is not the double nearest to 0.3, so it needs all 17 digits. Formatting with fewer
    // would print a different number.
    QTest::newRow("0.1+0.2") << (0.1 + 0.2) << QStringLiteral("0.30000000000000004");
    QTest::newRow("66.51") << 66.51326044311186 << QStringLiteral("66.51326044311186");
    QTest::newRow("1.5e300") << 1.5e300 << QStringLiteral("1.5e+300");
    // This is the smallest positive double, where one digit is enough to read it back.
    QTest::newRow("5e-324") << 5e-324 << QStringLiteral("5e-324");
}

void TstEngineBasics::float_text() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(rastrel::float_text(value), text);
}

// Reading does not clamp or round: "-3" stays -3.0 and "7.9" stays 7.9, which leaves the limits to
// `clamp_zoom`. Blanks around the number are ignored, but the rest of the text must be a number in
// full, so "7a" is refused and not read as 7.
void TstEngineBasics::read_zoom_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<double>("value");
    QTest::newRow("whole") << QStringLiteral("12") << true << 12.0;
    QTest::newRow("blanks around") << QStringLiteral("  8 ") << true << 8.0;
    QTest::newRow("decimal") << QStringLiteral("7.9") << true << 7.9;
    QTest::newRow("negative") << QStringLiteral("-3") << true << -3.0;
    QTest::newRow("plus") << QStringLiteral("+4") << true << 4.0;
    QTest::newRow("leading dot") << QStringLiteral(".5") << true << 0.5;
    QTest::newRow("trailing dot") << QStringLiteral("5.") << true << 5.0;
    QTest::newRow("exponent") << QStringLiteral("1e1") << true << 10.0;
    QTest::newRow("empty") << QString() << false << 0.0;
    QTest::newRow("blanks") << QStringLiteral("   ") << false << 0.0;
    QTest::newRow("letters") << QStringLiteral("abc") << false << 0.0;
    QTest::newRow("number then letter") << QStringLiteral("7a") << false << 0.0;
    // A decimal comma is refused whatever the user's locale, and not read as 7 or 75.
    QTest::newRow("comma") << QStringLiteral("7,5") << false << 0.0;
    // Many number parsers accept "inf" and "nan". Here text counts as a zoom when its value is
    // finite, which also rules out "1e999" further down, as it is beyond the range of a double.
    QTest::newRow("inf") << QStringLiteral("inf") << false << 0.0;
    QTest::newRow("nan") << QStringLiteral("nan") << false << 0.0;
    QTest::newRow("overflow") << QStringLiteral("1e999") << false << 0.0;
}

void TstEngineBasics::read_zoom_text() {
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(double, value);
    const std::optional<double> got = rastrel::read_zoom_text(text);
    QCOMPARE(got.has_value(), reads);
    // The value is read only when one is expected; by then the comparison above has proved it is
    // there, and reading an empty optional is undefined.
    if (reads) QCOMPARE(*got, value);
}

// The output takes the drawing's folder and its name with the last extension replaced. The
// folder's own text is kept as typed, not normalised.
void TstEngineBasics::derive_output_path_data() {
    QTest::addColumn<QString>("dxf");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("out");
    // The split gives "C:/maps" and "site.dxf". The folder keeps its forward slash and the join
    // adds a backslash, hence the mixed separators in the result.
    QTest::newRow("win forward slashes") << QStringLiteral("C:/maps/site.dxf") << true
                                         << QStringLiteral("C:/maps\\site.mbtiles");
    QTest::newRow("win backslashes") << QStringLiteral("C:\\maps\\site.dxf") << true
                                     << QStringLiteral("C:\\maps\\site.mbtiles");
    // A drive root already ends in a separator, so no second one is added.
    QTest::newRow("win drive root") << QStringLiteral("D:/site.dxf") << true
                                    << QStringLiteral("D:/site.mbtiles");
    // "C:plan" is relative to the current folder of drive C. A separator after the colon would
    // move the output to the drive's root.
    QTest::newRow("win drive relative") << QStringLiteral("C:plan.dxf") << true
                                        << QStringLiteral("C:plan.mbtiles");
    QTest::newRow("win korean") << QStringLiteral("C:/도면/현장 1.dxf") << true
                                << QStringLiteral("C:/도면\\현장 1.mbtiles");
    QTest::newRow("no folder, no extension") << QStringLiteral("plan") << true
                                             << QStringLiteral("plan.mbtiles");
    QTest::newRow("two dots") << QStringLiteral("site.old.dxf") << true
                              << QStringLiteral("site.old.mbtiles");
    QTest::newRow("upper case") << QStringLiteral("PLAN.DXF") << true << QStringLiteral("PLAN.mbtiles");
    // A lone final dot counts as an empty extension and is dropped, so the result does not become
    // "plan..mbtiles".
    QTest::newRow("trailing dot") << QStringLiteral("plan.") << true << QStringLiteral("plan.mbtiles");
    // A leading dot belongs to the name and does not start an extension, so the whole of ".dxf" is
    // kept.
    QTest::newRow("dot name") << QStringLiteral(".dxf") << true << QStringLiteral(".dxf.mbtiles");
    QTest::newRow("other extension") << QStringLiteral("notes.txt") << true
                                     << QStringLiteral("notes.mbtiles");
    QTest::newRow("posix") << QStringLiteral("/home/u/a.dxf") << false
                           << QStringLiteral("/home/u/a.mbtiles");
    QTest::newRow("posix root") << QStringLiteral("/a.dxf") << false << QStringLiteral("/a.mbtiles");
    // The dot in "u.v2" belongs to a folder. Searching the whole path for the last dot would cut
    // it to "/home/u".
    QTest::newRow("posix dotted folder") << QStringLiteral("/home/u.v2/plan") << false
                                         << QStringLiteral("/home/u.v2/plan.mbtiles");
    // On POSIX a backslash is an ordinary character in a file name, so it neither splits the path
    // nor gets changed.
    QTest::newRow("posix backslash is a name") << QStringLiteral("/x/a\\b.dxf") << false
                                               << QStringLiteral("/x/a\\b.mbtiles");
}

void TstEngineBasics::derive_output_path() {
    QFETCH(QString, dxf);
    QFETCH(bool, windows);
    QFETCH(QString, out);
    QCOMPARE(rastrel::derive_output_path(dxf, windows ? PathStyle::Windows : PathStyle::Posix), out);
}

// The name is the last part of the path without its last extension, by the same rules as for the
// output path: "plan.rev.mbtiles" gives "plan.rev", and ".mbtiles" stays whole.
void TstEngineBasics::mbtiles_name_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("name");
    QTest::newRow("two dots") << QStringLiteral("C:\\out\\plan.rev.mbtiles") << true
                              << QStringLiteral("plan.rev");
    QTest::newRow("dot name") << QStringLiteral("C:\\out\\.mbtiles") << true << QStringLiteral(".mbtiles");
    // Windows accepts both separators in one path, so the last of either kind ends the folder.
    QTest::newRow("win mixed separators") << QStringLiteral("C:/a\\b.mbtiles") << true
                                          << QStringLiteral("b");
    // The drive prefix is not part of the name, even with no separator after it.
    QTest::newRow("win drive relative") << QStringLiteral("C:plan.mbtiles") << true
                                        << QStringLiteral("plan");
    QTest::newRow("posix") << QStringLiteral("/home/u/dir.v2/plan.mbtiles") << false
                           << QStringLiteral("plan");
    QTest::newRow("posix backslash is a name") << QStringLiteral("/x/a\\b.mbtiles") << false
                                               << QStringLiteral("a\\b");
    QTest::newRow("posix dot name") << QStringLiteral("/x/.mbtiles") << false
                                    << QStringLiteral(".mbtiles");
    QTest::newRow("korean") << QStringLiteral("/지도/현장.mbtiles") << false << QStringLiteral("현장");
}

void TstEngineBasics::mbtiles_name() {
    QFETCH(QString, path);
    QFETCH(bool, windows);
    QFETCH(QString, name);
    QCOMPARE(rastrel::mbtiles_name(path, windows ? PathStyle::Windows : PathStyle::Posix), name);
}

// These values are visible to users or name files on their disks, so a change to one has to be
// made here as well. The margin is compared as text, the form `float_text` gives it.
void TstEngineBasics::fixed_values() {
    QCOMPARE(APP_TITLE, QStringLiteral("ORVANTA Rastrel for ZR-9"));
    QCOMPARE(DEFAULT_BG_COLOR, QStringLiteral("#FFF4B0"));
    QCOMPARE(rastrel::float_text(DEFAULT_MARGIN_MINUTES), QStringLiteral("0.05"));
    QCOMPARE(DEFAULT_MINZ, 6);
    QCOMPARE(DEFAULT_MAXZ, 18);
    QCOMPARE(MAX_ALLOWED_ZOOM, 19);
    QCOMPARE(default_qgis_py_for(PathStyle::Windows),
             QStringLiteral("C:\\Program Files\\QGIS 3.42.0\\bin\\python-qgis.bat"));
    QCOMPARE(config_path_for(QStringLiteral("C:\\Users\\김철수"), PathStyle::Windows),
             QStringLiteral("C:\\Users\\김철수\\Documents\\orvanta_rastrel_config.json"));
    QCOMPARE(config_path_for(QStringLiteral("/home/u"), PathStyle::Posix),
             QStringLiteral("/home/u/Documents/orvanta_rastrel_config.json"));
}

// Loading gives an object or, for whatever cannot be used as one, an empty object; callers get no
// error to handle. Valid JSON of another type, such as `[1,2]` or `null`, counts as unusable too.
void TstEngineBasics::load_config_data() {
    QTest::addColumn<QByteArray>("bytes");  // file content; "<dir>" makes a folder instead
    QTest::addColumn<QByteArray>("expected");  // the loaded object as compact JSON
    QTest::newRow("folder") << QByteArray("<dir>") << QByteArray("{}");
    QTest::newRow("array") << QByteArray("[1,2]") << QByteArray("{}");
    QTest::newRow("string") << QByteArray("\"C:\\\\x\"") << QByteArray("{}");
    QTest::newRow("number") << QByteArray("5") << QByteArray("{}");
    QTest::newRow("true") << QByteArray("true") << QByteArray("{}");
    QTest::newRow("false") << QByteArray("false") << QByteArray("{}");
    QTest::newRow("null") << QByteArray("null") << QByteArray("{}");
    QTest::newRow("not json") << QByteArray("{qgis_python:") << QByteArray("{}");
    QTest::newRow("empty file") << QByteArray() << QByteArray("{}");
    // PowerShell 5 and old Notepad write a byte-order mark before the JSON: it is read past.
    QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{\"qgis_python\": \"a\"}") << QByteArray("{\"qgis_python\":\"a\"}");
    QTest::newRow("bom, crlf, non-ASCII") << QByteArray("\xEF\xBB\xBF{\r\n  \"qgis_python\": \"C:\\\\사용자\\\\q.bat\"\r\n}")
                                          << QByteArray("{\"qgis_python\":\"C:\\\\사용자\\\\q.bat\"}");
    QTest::newRow("bom twice") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{}") << QByteArray("{}");
    // 0xC7 opens a two-byte UTF-8 sequence, but 0xD1 is not a continuation byte. The whole file is
    // given up, not just this value.
    QTest::newRow("invalid utf-8") << QByteArray("{\"qgis_python\": \"C:\\\\\xC7\xD1\"}")
                                   << QByteArray("{}");
    // Members the program does not know, such as "x", are kept in the loaded object.
    QTest::newRow("object") << QByteArray("{\"qgis_python\": \"C:\\\\사용자\\\\q.bat\", \"x\": 1}")
                            << QByteArray("{\"qgis_python\":\"C:\\\\사용자\\\\q.bat\",\"x\":1}");
    QTest::newRow("empty launcher") << QByteArray("{\"qgis_python\": \"\"}")
                                    << QByteArray("{\"qgis_python\":\"\"}");
    QTest::newRow("crlf") << QByteArray("{\r\n  \"qgis_python\": \"/q\"\r\n}")
                          << QByteArray("{\"qgis_python\":\"/q\"}");
}

void TstEngineBasics::load_config() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvanta_rastrel_config.json"));
    // The marker puts a folder where the file should be, so the path exists but cannot be read as
    // a file.
    if (bytes == "<dir>")
        QVERIFY(QDir().mkpath(path));
    else
        testutil::write_bytes(path, bytes);
    const ConfigMap loaded = rastrel::load_config(path);
    QCOMPARE(QByteArray::fromStdString(loaded.dump()), expected);
}

// A missing member and an empty one differ: without "qgis_python" the default launcher is used,
// while an empty string or null gives an empty launcher. A number is turned into its text, so 5
// gives "5".
void TstEngineBasics::launcher_from_config_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("launcher");
    QTest::newRow("missing file gives {}") << QByteArray() << DEFAULT_QGIS_PY;
    QTest::newRow("string") << QByteArray("{\"qgis_python\": \"/opt/q\"}") << QStringLiteral("/opt/q");
    QTest::newRow("empty string") << QByteArray("{\"qgis_python\": \"\"}") << QString();
    QTest::newRow("null") << QByteArray("{\"qgis_python\": null}") << QString();
    QTest::newRow("number") << QByteArray("{\"qgis_python\": 5}") << QStringLiteral("5");
    QTest::newRow("other member only") << QByteArray("{\"x\": \"/opt/q\"}") << DEFAULT_QGIS_PY;
}

void TstEngineBasics::launcher_from_config() {
    QFETCH(QByteArray, json);
    QFETCH(QString, launcher);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    // Empty bytes mean that no file is written, so this row loads a path that does not exist.
    if (!json.isEmpty()) testutil::write_bytes(path, json);
    QCOMPARE(rastrel::launcher_from_config(rastrel::load_config(path)), launcher);
}

void TstEngineBasics::save_config_exact_bytes_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("posix") << false
                           << QByteArray("{\n  \"qgis_python\": \"C:\\\\사용자\\\\QGIS 3.42.0\\\\bin\\\\python-qgis.bat\"\n}");
    QTest::newRow("windows") << true
                             << QByteArray("{\r\n  \"qgis_python\": \"C:\\\\사용자\\\\QGIS 3.42.0\\\\bin\\\\python-qgis.bat\"\r\n}");
}

void TstEngineBasics::save_config_exact_bytes() {
    QFETCH(bool, windows);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    // The file name itself is Korean, so saving and loading are also tried on a path outside
    // ASCII.
    const QString path = dir.filePath(QStringLiteral("설정.json"));
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = "C:\\사용자\\QGIS 3.42.0\\bin\\python-qgis.bat";
    save_config(config, path, windows ? PathStyle::Windows : PathStyle::Posix);
    QCOMPARE(testutil::read_bytes(path), bytes);
    // What was saved reads back.
    QCOMPARE(rastrel::launcher_from_config(rastrel::load_config(path)),
             QStringLiteral("C:\\사용자\\QGIS 3.42.0\\bin\\python-qgis.bat"));
}

// Saving replaces the whole file and does not merge: "theme" is gone afterwards. A caller who
// wants to keep other members has to put them in the object it saves.
void TstEngineBasics::save_config_replaces_other_members() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    testutil::write_bytes(path, "{\"qgis_python\": \"/old\", \"theme\": \"dark\"}");
    // The window saves a fresh object holding the launcher alone.
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = "/new";
    save_config(config, path, PathStyle::Posix);
    QCOMPARE(testutil::read_bytes(path), QByteArray("{\n  \"qgis_python\": \"/new\"\n}"));
}

// The calls report nothing that is checked here, so failure is judged from the disk. The old
// content has to survive, which means the file must not be emptied before the new text is ready.
void TstEngineBasics::failed_save_keeps_old_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    const QByteArray old = "{\"qgis_python\": \"/old\"}";
    testutil::write_bytes(path, old);
    // Text that is not UTF-8 cannot be written as JSON: the save fails and keeps the old file.
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = std::string("C:\\\xC7\xD1");
    save_config(config, path, PathStyle::Posix);
    QCOMPARE(testutil::read_bytes(path), old);
    // A folder that does not exist: nothing is written anywhere.
    const QString missing = dir.filePath(QStringLiteral("no/such/c.json"));
    // The value is valid text again, so the missing folder is the one reason left for this save to
    // fail.
    config["qgis_python"] = "/x";
    save_config(config, missing, PathStyle::Posix);
    QVERIFY(!QFileInfo::exists(missing));
    // The listing shows that the parent folders were not created and that no partly written file
    // was left beside the old one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("c.json")});
}

// The expected time beside the expected size: tiles at TILES_PER_SECOND_TWO_CORES.
void TstEngineBasics::render_time_text_data() {
    QTest::addColumn<qint64>("tiles");
    QTest::addColumn<QString>("text");
    // Rows are given as seconds times the rate, so they hold if the rate changes. The `qint64`
    // type keeps the products in 64 bits.
    const qint64 rate = TILES_PER_SECOND_TWO_CORES;
    QTest::newRow("none") << qint64(0) << QStringLiteral("1분 미만");
    QTest::newRow("59 s") << 59 * rate << QStringLiteral("1분 미만");
    QTest::newRow("60 s") << 60 * rate << QStringLiteral("약 1분");
    QTest::newRow("89 s rounds down") << 89 * rate << QStringLiteral("약 1분");
    // Minutes are rounded to the nearest: 89 / 60 is about 1.48 and gives 1, while 90 / 60 is 1.5
    // and gives 2.
    QTest::newRow("90 s rounds up") << 90 * rate << QStringLiteral("약 2분");
    // A whole number of hours is written without a minutes part; the next row, 125 minutes, splits
    // into 2 hours and 5 minutes.
    QTest::newRow("the default limit: one hour") << qint64(DEFAULT_MAX_TILES) << QStringLiteral("약 1시간");
    QTest::newRow("2 h 5 min") << 125 * 60 * rate << QStringLiteral("약 2시간 5분");
    // 100 hours are 4 days and 4 hours, and at this length the text gives days alone.
    QTest::newRow("days") << 100 * 3600 * rate << QStringLiteral("약 4일");
}

void TstEngineBasics::render_time_text() {
    QFETCH(qint64, tiles);
    QFETCH(QString, text);
    QCOMPARE(rough_render_time(tiles), text);
}

// The question names the strays (the first three, then how many more), the tiles without them,
// and the size and time of both; the refusal says the same on one line with the options.
void TstEngineBasics::size_question_with_strays() {
    SizeEstimate e;
    e.total = 599678;
    e.limit = 144000;
    e.epsg = 5186;
    e.strays = 5;
    e.total_without = 40;
    // Each stray gets its index as x and in its layer name, so the expected text shows which ones
    // were picked and in what order.
    for (int i = 0; i < 5; ++i) e.stray_list.push_back({QStringLiteral("POINT"), double(i), 0.5, QStringLiteral("층 %1").arg(i)});
    // Three of the five are named and the other 5 - 3 = 2 are given as a count. Coordinates have
    // two decimals.
    QCOMPARE(strays_text(e), QStringLiteral("POINT (0.00, 0.50) 레이어 '층 0', POINT (1.00, 0.50) 레이어 '층 1', "
                                            "POINT (2.00, 0.50) 레이어 '층 2' 외 2개"));
    const QString question = size_question_text(e);
    // 599,678 is above the limit of 144,000, so the opening names both numbers. Size and time
    // follow on their own line, worked out from the full total.
    QVERIFY2(question.startsWith(QStringLiteral("예상 타일 수가 599,678개로 한도 144,000개를 넘습니다.\n"
                                                "예상 크기: 약 6.9 GB, 예상 시간: 약 50분 (2코어 기준)\n")),
             qPrintable(question));
    // The strays appear in the question exactly as `strays_text` gives them, followed by the size
    // and time for the 40 tiles left without them.
    QVERIFY2(question.contains(QStringLiteral("도면에서 멀리 떨어진 요소 5개: ") + strays_text(e) +
                               QStringLiteral(". 이 요소를 빼면 예상 타일 수는 40개(약 1 MB, 1분 미만)입니다")),
             qPrintable(question));
    QVERIFY(question.endsWith(QStringLiteral("떨어진 요소를 빼고 진행할까요?")));
    QCOMPARE(drop_strays_button_text(e.strays), QStringLiteral("떨어진 요소 5개 제외 후 진행"));
    QCOMPARE(include_all_button_text(), QStringLiteral("모두 포함"));
    QCOMPARE(cancel_button_text(), QStringLiteral("취소"));
    // Under the limit the question still comes, for the strays.
    e.total = 5000;
    // 5,000 is below the limit, so the opening no longer mentions it. The strays are still set in
    // the same estimate, and they are what the question is about.
    QVERIFY(size_question_text(e).startsWith(QStringLiteral("예상 타일 수가 5,000개입니다.\n")));
    QVERIFY(size_refusal_message(e).startsWith(QStringLiteral("멀리 떨어진 요소 때문에 예상 타일 수가 5,000개(")));
    // The refusal ends with the command-line options that match the two ways forward in the
    // question: dropping the strays or drawing everything.
    QVERIFY(size_refusal_message(e).endsWith(QStringLiteral("떨어진 요소를 빼려면 --drop-strays, 모두 그리려면 --max-tiles로 한도를 올리세요.")));
}

// This main makes a `QCoreApplication`, so the tests run without a display. The `.moc` include
// after it is needed because the `Q_OBJECT` class is declared in a source file.
QTEST_GUILESS_MAIN(TstEngineBasics)
#include "tst_engine_basics.moc"
