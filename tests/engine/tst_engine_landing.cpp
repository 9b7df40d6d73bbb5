// Where a drawing lands: the job's padded box read from its line, the centre from it, the nearest
// seat of the built-in table and the peninsula check; the launcher check's judgement; the saved
// settings' new members.

#include "rastrel/config.h"
#include "rastrel/landing.h"
#include "rastrel/launcher_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <set>

using namespace rastrel;

class TestEngineLanding : public QObject {
    Q_OBJECT
private slots:
    void extent_line_data();
    void extent_line();
    void table_is_whole();
    void place_data();
    void place();
    void warning_texts();
    void north_of_line_data();
    void north_of_line();
    void every_seat_south_of_the_line();
    void needs_checking_data();
    void needs_checking();
    void question_names_systems_near_a_town();
    void launcher_output_data();
    void launcher_output();
    void launcher_that_is_not_python();
    void settings_round_trip();
    void settings_unknown_and_bad_members();
    void settings_save_failure();
    void settings_never_lose_what_was_not_read_data();
    void settings_never_lose_what_was_not_read();
};

void TestEngineLanding::extent_line_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("south");
    QTest::addColumn<double>("east");
    QTest::addColumn<double>("north");
    // QGIS's extent text: xmin, xmax, ymin, ymax.
    QTest::newRow("job's form") << "EXTENT_4326_PAD: 126.9696,126.9864,37.5602,37.5725 [EPSG:4326]" << true
                                << 126.9696 << 37.5602 << 126.9864 << 37.5725;
    QTest::newRow("without the CRS") << "EXTENT_4326_PAD: 1.5,2.5,-3.5,-1" << true << 1.5 << -3.5 << 2.5 << -1.0;
    QTest::newRow("exponent") << "EXTENT_4326_PAD: 1e-05,2.0,3.0,4.0 [EPSG:4326]" << true << 1e-05 << 3.0 << 2.0 << 4.0;
    QTest::newRow("three numbers") << "EXTENT_4326_PAD: 1,2,3 [EPSG:4326]" << false << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("west above east") << "EXTENT_4326_PAD: 5,2,3,4 [EPSG:4326]" << false << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("not a number") << "EXTENT_4326_PAD: a,2,3,4 [EPSG:4326]" << false << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("nan") << "EXTENT_4326_PAD: nan,2,3,4 [EPSG:4326]" << false << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("beyond the pole") << "EXTENT_4326_PAD: 1,2,80,95 [EPSG:4326]" << false << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("another line") << "EST_TILES_TOTAL: 34" << false << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestEngineLanding::extent_line() {
    QFETCH(QString, line);
    QFETCH(bool, ok);
    const std::optional<LonLatBox> box = parse_extent_line(line);
    QCOMPARE(box.has_value(), ok);
    if (!ok) return;
    QFETCH(double, west);
    QFETCH(double, south);
    QFETCH(double, east);
    QFETCH(double, north);
    QCOMPARE(box->west, west);
    QCOMPARE(box->south, south);
    QCOMPARE(box->east, east);
    QCOMPARE(box->north, north);
    const LonLat c = box_centre(*box);
    QCOMPARE(c.lon, (west + east) / 2);
    QCOMPARE(c.lat, (south + north) / 2);
}

// Every row once, in Korea, with a region and a name.
void TestEngineLanding::table_is_whole() {
    const std::vector<KoreanPlace>& places = korean_places();
    QVERIFY2(places.size() >= 225, qPrintable(QString::number(places.size())));
    std::set<QString> names;
    for (const KoreanPlace& p : places) {
        const QString name = QString::fromUtf8(p.name);
        QVERIFY2(names.insert(name).second, qPrintable(name));
        QVERIFY2(inside_korea_area({p.lon, p.lat}), qPrintable(name));
        QVERIFY2(p.lat < 38.7, qPrintable(name));  // the seats lie south of the armistice line's north end
    }
    QVERIFY(names.count(QStringLiteral("서울 중구")));
    QVERIFY(names.count(QStringLiteral("강원 고성군")) && names.count(QStringLiteral("경남 고성군")));
}

void TestEngineLanding::place_data() {
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<QString>("name_starts");  // the nearest row's name begins so
    QTest::addColumn<double>("max_km");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("text_starts");
    QTest::newRow("Seoul City Hall") << 126.9780 << 37.5665 << "서울 " << 3.0 << true << "서울 ";
    QTest::newRow("Busan City Hall") << 129.0750 << 35.1798 << "부산 " << 3.0 << true << "부산 ";
    QTest::newRow("Jeju airport") << 126.4930 << 33.5067 << "제주 제주시" << 6.0 << true << "제주 제주시 부근 (";
    // The sample read as EPSG:5181: about 100 km north, across the border; still the peninsula.
    QTest::newRow("100 km north of Seoul") << 126.9780 << 38.4660 << "경기 연천군" << 120.0 << true << "경기 연천군에서 42 km 떨어진 곳";
    QTest::newRow("West Sea off Sinan") << 125.2 << 35.0 << "전남 " << 200.0 << true << "전남 ";
    // Dokdo has a row of its own: 89 km from Ulleung's seat, it would otherwise read as far off.
    QTest::newRow("Dokdo") << 131.8697 << 37.2417 << "경북 울릉군 독도" << 1.0 << true << "경북 울릉군 독도 부근 (1 km 미만)";
    // A point in China inside the lon/lat area (Yanji): far from every seat.
    QTest::newRow("Yanji, China") << 129.5090 << 42.8912 << "강원 " << 1000.0 << false << "한반도 밖 (가장 가까운 시·군·구: 강원 ";
    QTest::newRow("Beijing") << 116.4074 << 39.9042 << "" << 2000.0 << false << "한반도 밖 (";
    QTest::newRow("open East Sea") << 131.5 << 41.0 << "" << 1000.0 << false << "한반도 밖 (";
    QTest::newRow("NaN") << std::nan("") << 37.0 << "" << 1e9 << false << "한반도 밖 (";
}

void TestEngineLanding::place() {
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(QString, name_starts);
    QFETCH(double, max_km);
    QFETCH(bool, inside);
    QFETCH(QString, text_starts);
    const Landing landing = landing_of({lon - 0.01, lat - 0.01, lon + 0.01, lat + 0.01});
    QVERIFY(std::fabs(landing.centre.lon - lon) < 1e-9 || std::isnan(lon));
    QCOMPARE(landing.inside, inside);
    QVERIFY2(landing.place.name.startsWith(name_starts), qPrintable(landing.place.name));
    if (!std::isnan(lon)) QVERIFY2(landing.place.km <= max_km, qPrintable(QString::number(landing.place.km)));
    const QString text = place_text(landing);
    QVERIFY2(text.startsWith(text_starts), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" km)")) || text.endsWith(QStringLiteral("미만)")) ||
                 text.endsWith(QStringLiteral(" km 떨어진 곳")),
             qPrintable(text));
    QCOMPARE(place_line(landing), QStringLiteral("  - place: ") + text);
}

void TestEngineLanding::warning_texts() {
    const QString label = QStringLiteral("UTM 52N / EPSG:32652  | WGS 84 / UTM zone 52N");
    // Outside the lon/lat area: the area's own warning, as before.
    const Landing beijing = landing_of_centre({116.4074, 39.9042});
    QCOMPARE(landing_warning_for(label, 32652, beijing), landing_warning(label, 32652, beijing.centre));
    // Inside the area but far from every seat: the nearest seat and its distance are named.
    const Landing yanji = landing_of_centre({129.5090, 42.8912});
    const QString w = landing_warning_for(label, 32652, yanji);
    QVERIFY2(w.startsWith(QStringLiteral("[WARN] 결과 위치가 한반도와 그 주변 바다를 벗어났습니다(가장 가까운 시·군·구: 강원 ")), qPrintable(w));
    QVERIFY2(w.contains(QStringLiteral("선택한 좌표계: UTM 52N / EPSG:32652, 결과 중심: 129.5090°E, 42.8912°N.")), qPrintable(w));
    // Under a kilometre reads as such.
    const Landing hall = landing_of_centre({126.9979, 37.5641});
    QCOMPARE(place_text(hall), QStringLiteral("서울 중구 부근 (1 km 미만)"));
}

// North of the line: places on both sides of it, from the western islands to the East Sea.
void TestEngineLanding::north_of_line_data() {
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<bool>("north");
    QTest::newRow("Seoul City Hall") << 126.9780 << 37.5665 << false;
    QTest::newRow("Dorasan station") << 126.7077 << 37.8997 << false;
    QTest::newRow("Kaesong") << 126.5540 << 37.9700 << true;
    QTest::newRow("Gyodong island") << 126.2800 << 37.7900 << false;
    QTest::newRow("Haeju") << 125.7150 << 38.0400 << true;
    QTest::newRow("Yeonpyeong island") << 125.6950 << 37.6640 << false;
    QTest::newRow("Baengnyeong island, west of the estuary") << 124.7170 << 37.9590 << false;
    QTest::newRow("Ongjin peninsula") << 125.3600 << 37.9300 << true;
    QTest::newRow("Cheorwon Baengmagoji") << 127.1500 << 38.2300 << false;
    QTest::newRow("Pyonggang, north of Cheorwon") << 127.2900 << 38.4200 << true;
    QTest::newRow("Haean basin") << 128.1400 << 38.2900 << false;
    QTest::newRow("Goseong unification observatory") << 128.3700 << 38.5800 << false;
    QTest::newRow("Mount Kumgang") << 128.1700 << 38.6500 << true;
    QTest::newRow("Wonsan, east of the line's end") << 127.4400 << 39.1500 << true;
    QTest::newRow("East Sea off Goseong") << 129.0000 << 38.5000 << false;
    QTest::newRow("East Sea off Tongcheon") << 129.0000 << 38.9000 << true;
    QTest::newRow("Pyongyang") << 125.7500 << 39.0200 << true;
    QTest::newRow("the sample read as 5181") << 126.9781 << 38.4663 << true;
    QTest::newRow("Busan") << 129.0750 << 35.1798 << false;
    QTest::newRow("NaN") << std::nan("") << 39.0 << false;
}

void TestEngineLanding::north_of_line() {
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(bool, north);
    QCOMPARE(north_of_demarcation_line({lon, lat}), north);
}

// The line must not cut off a town of the south: every seat and island place lies south of it.
void TestEngineLanding::every_seat_south_of_the_line() {
    const std::vector<LonLat>& line = rastrel::demarcation_line();
    QVERIFY(line.size() >= 12);
    for (std::size_t i = 1; i < line.size(); ++i) QVERIFY(line[i - 1].lon < line[i].lon);
    for (const KoreanPlace& p : korean_places())
        QVERIFY2(!north_of_demarcation_line({p.lon, p.lat}), p.name);
}

// What needs checking before drawing: outside, north of the line, or farther than 25 km from
// every seat; the islands far from their seat are places of their own.
void TestEngineLanding::needs_checking_data() {
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<QString>("concern");  // empty: needs no checking
    const QString far = QStringLiteral("가장 가까운 시·군·구에서 25 km 넘게 떨어져 있습니다");
    QTest::newRow("Seoul City Hall (5186 right)") << 126.9781 << 37.5665 << QString();
    QTest::newRow("the sample as 5181") << 126.9781 << 38.4663 << QStringLiteral("군사분계선 북쪽입니다");
    QTest::newRow("the sample as 32652") << 10.3600 << 0.0080 << QStringLiteral("한반도와 그 주변 바다를 벗어났습니다");
    QTest::newRow("30 km east of Pohang") << 129.6800 << 36.0200 << far;
    QTest::newRow("20 km east of Pohang") << 129.5650 << 36.0200 << QString();
    QTest::newRow("Ulleungdo, Nari basin") << 130.8700 << 37.5200 << QString();
    QTest::newRow("Dokdo") << 131.8694 << 37.2412 << QString();
    QTest::newRow("halfway from Ulleungdo to Dokdo") << 131.3900 << 37.3600 << far;
    QTest::newRow("Baengnyeong island") << 124.7000 << 37.9600 << QString();
    QTest::newRow("Heuksando") << 125.4300 << 34.6840 << QString();
    QTest::newRow("Yellow Sea, 60 km off Taean") << 125.6000 << 36.7500 << far;
    QTest::newRow("Yanji, China") << 129.5090 << 42.8912 << QStringLiteral("한반도와 그 주변 바다를 벗어났습니다");
}

void TestEngineLanding::needs_checking() {
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(QString, concern);
    const Landing landing = landing_of_centre({lon, lat});
    QCOMPARE(landing_concern(landing), concern);
    QCOMPARE(rastrel::needs_checking(landing), !concern.isEmpty());
}

// The question and the refusal name the place, the chosen system and the systems that put the
// drawing near a town, nearest first; those that do not are left out.
void TestEngineLanding::question_names_systems_near_a_town() {
    LandingCheck check;
    check.epsg = 5181;
    check.crs_label = find_crs_choice(5181)->label;
    check.landing = landing_of_centre({126.9781, 38.4663});
    check.others = {{32652, landing_of_centre({10.36, 0.008})},
                    {5174, landing_of_centre({126.9790, 38.4690})},
                    {5179, landing_of_centre({122.5, 33.1})},
                    {5185, landing_of_centre({124.7300, 37.9500})},
                    {5186, landing_of_centre({126.9781, 37.5665})}};
    const std::vector<OtherLanding> near = systems_near_a_town(check);
    QCOMPARE(near.size(), size_t(2));
    QCOMPARE(near[0].epsg, 5186);  // under a kilometre from a seat
    QCOMPARE(near[1].epsg, 5185);  // Baengnyeong, 2 km
    const QString text = landing_question_text(check);
    QVERIFY2(text.startsWith(QStringLiteral("도면이 놓이는 곳: 경기 연천군에서 42 km 떨어진 곳 (126.9781°E, 38.4663°N)\n"
                                            "군사분계선 북쪽입니다.\n"
                                            "선택한 좌표계: 중부(Kakao) / EPSG:5181\n\n"
                                            "다른 좌표계로 읽으면 시·군·구 가까이 놓입니다:\n"
                                            "  중부(Central) / EPSG:5186: 서울 종로구 부근 (1 km 미만)\n"
                                            "  서부(West) / EPSG:5185: 인천 옹진군 백령도 부근 (")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("32652")) && !text.contains(QStringLiteral("5174")) &&
                 !text.contains(QStringLiteral("5179")),
             qPrintable(text));
    const QString refusal = landing_refusal_message(check);
    QVERIFY2(refusal.startsWith(QStringLiteral("좌표계 확인: 도면이 놓이는 곳은 경기 연천군에서 42 km 떨어진 곳(126.9781°E, 38.4663°N)이며 "
                                               "군사분계선 북쪽입니다. 선택한 좌표계: 중부(Kakao) / EPSG:5181. "
                                               "시·군·구 가까이 놓이는 좌표계: 중부(Central) / EPSG:5186(서울 종로구 부근 (1 km 미만)), ")),
             qPrintable(refusal));
    QVERIFY2(refusal.endsWith(QStringLiteral("--accept-place).")), qPrintable(refusal));
    QVERIFY(!refusal.contains(QLatin1Char('\n')));
    // No other system near a town: said as such.
    check.others = {{32652, landing_of_centre({10.36, 0.008})}};
    QVERIFY2(landing_question_text(check).contains(QStringLiteral("\n다른 좌표계로 읽어도 시·군·구 가까이 놓이지 않습니다.\n")),
             qPrintable(landing_question_text(check)));
}

void TestEngineLanding::launcher_output_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");  // the version, or a part of the message
    QTest::newRow("QGIS 3.22") << "RASTREL_QGIS_VERSION: 3.22.16-Białowieża" << 0 << false << true << "3.22.16";
    QTest::newRow("noise before") << "Warning: x\nRASTREL_QGIS_VERSION: 3.34.4-Prizren\n" << 0 << false << true << "3.34.4";
    QTest::newRow("no output, exit 0 (/bin/true)") << "" << 0 << false << false << "QGIS 버전을 알리지 않았습니다";
    QTest::newRow("plain python without qgis")
        << "RASTREL_QGIS_MISSING: ModuleNotFoundError: No module named 'qgis'" << 3 << false << false
        << "QGIS의 Python 모듈을 불러오지 못했습니다: ModuleNotFoundError: No module named 'qgis'.";
    QTest::newRow("exit code") << "cannot run\n" << 1 << false << false << "종료 코드 1(으)로 끝났습니다: cannot run";
    QTest::newRow("version but failing") << "RASTREL_QGIS_VERSION: 3.22.16" << 1 << false << false << "종료 코드 1";
    QTest::newRow("crash") << "" << 11 << true << false << "비정상 종료";
    QTest::newRow("not a version") << "RASTREL_QGIS_VERSION: unknown" << 0 << false << false << "QGIS 버전을 알리지 않았습니다";
}

void TestEngineLanding::launcher_output() {
    QFETCH(QString, output);
    QFETCH(int, exit_code);
    QFETCH(bool, crashed);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    const QString launcher = QStringLiteral("/opt/tools/python3");
    const LauncherCheck check = judge_launcher_output(launcher, output, exit_code, crashed);
    QCOMPARE(check.ok, ok);
    if (ok) {
        QCOMPARE(check.version, expected);
        QCOMPARE(launcher_ok_text(check.version), QStringLiteral("QGIS ") + expected + QStringLiteral(" 확인됨"));
    } else {
        QVERIFY2(check.message.startsWith(QStringLiteral("QGIS Python이 아닙니다: ") + launcher + QStringLiteral(" (")),
                 qPrintable(check.message));
        QVERIFY2(check.message.contains(expected), qPrintable(check.message));
    }
}

// The real check with programs that are not QGIS's Python; the workspace goes afterwards.
void TestEngineLanding::launcher_that_is_not_python() {
#ifdef _WIN32
    QSKIP("POSIX programs");
#else
    QTemporaryDir tmp;
    for (const QString& program : {QStringLiteral("/bin/true"), QStringLiteral("/bin/false"), tmp.filePath(QStringLiteral("missing"))}) {
        const LauncherCheck check = check_launcher(program, tmp.path());
        QVERIFY(!check.ok);
        QVERIFY2(check.message.contains(program), qPrintable(check.message));
    }
    QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{});
#endif
}

void TestEngineLanding::settings_round_trip() {
    QTemporaryDir home;
    // The Documents folder does not exist yet: saving makes it.
    const QString path = home.filePath(QStringLiteral("Documents/orvanta_rastrel_config.json"));
    SavedSettings s;
    s.qgis_python = QStringLiteral("/usr/bin/python3");
    s.epsg = 5181;
    s.minz = 12;
    s.maxz = 17;
    s.dxf_dir = home.filePath(QStringLiteral("maps"));
    s.qgis_dir = QStringLiteral("/usr/bin");
    QCOMPARE(save_settings(s, path, PathStyle::Posix), QString());
    const SavedSettings back = load_settings(path);
    QCOMPARE(back.qgis_python, s.qgis_python);
    QCOMPARE(back.epsg, s.epsg);
    QCOMPARE(back.minz, s.minz);
    QCOMPARE(back.maxz, s.maxz);
    QCOMPARE(back.dxf_dir, s.dxf_dir);
    QCOMPARE(back.qgis_dir, s.qgis_dir);
    // The command line's reader sees the same launcher.
    QCOMPARE(load_saved_launcher(path), s.qgis_python);
}

void TestEngineLanding::settings_unknown_and_bad_members() {
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("config.json"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"qgis_python": "/q/python3", "epsg": 4326, "minzoom": 15, "maxzoom": 12,
                    "dxf_dir": 7, "window": {"x": 1}})");
    }
    const SavedSettings s = load_settings(path);
    QCOMPARE(s.qgis_python, QStringLiteral("/q/python3"));
    QVERIFY(!s.epsg);                // not one of the offered systems
    QVERIFY(!s.minz && !s.maxz);     // out of order: neither
    QCOMPARE(s.dxf_dir, QString());  // not a text
    // Saving keeps the member this version does not know.
    SavedSettings next = s;
    next.epsg = 5186;
    QCOMPARE(save_settings(next, path, PathStyle::Posix), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("\"window\": {"), text.constData());
    QVERIFY2(text.contains("\"epsg\": 5186"), text.constData());
}

void TestEngineLanding::settings_save_failure() {
    QTemporaryDir home;
    // "Documents" is a file: no folder can be made, and the reason comes back; the file stays.
    const QString blocker = home.filePath(QStringLiteral("Documents"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a folder");
    }
    SavedSettings s;
    s.qgis_python = QStringLiteral("/usr/bin/python3");
    const QString why = save_settings(s, home.filePath(QStringLiteral("Documents/orvanta_rastrel_config.json")));
    QVERIFY(!why.isEmpty());
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("not a folder"));
}

// A settings file with a byte-order mark is read (its launcher honoured) and saved with every
// member kept; a file that cannot be read is never written over: it is kept aside byte for byte
// and the settings start afresh, or, when it is no regular file, left alone and nothing saved.
void TestEngineLanding::settings_never_lose_what_was_not_read_data() {
    QTest::addColumn<QByteArray>("bytes");  // "<dir>": a folder at the path
    QTest::addColumn<QString>("launcher");  // as read; empty: the default
    QTest::addColumn<QString>("outcome");   // "kept" (rewritten, members kept), "aside", "left"
    const QByteArray members = "{\"qgis_python\": \"/opt/qgis/python3\", \"theme\": \"dark\", \"epsg\": 5179}";
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF") + members << "/opt/qgis/python3" << "kept";
    QTest::newRow("BOM, Windows line ends") << QByteArray("\xEF\xBB\xBF{\r\n  \"qgis_python\": \"/opt/qgis/python3\",\r\n  \"theme\": \"dark\"\r\n}")
                                            << "/opt/qgis/python3" << "kept";
    QTest::newRow("not JSON (a cut file)") << QByteArray("{\"qgis_python\": \"/opt/qgis/python3\", \"theme\": \"da") << "" << "aside";
    QTest::newRow("not UTF-8 (code page 949)") << QByteArray("{\"qgis_python\": \"C:\\\\\xC7\xD1\", \"theme\": \"dark\"}") << "" << "aside";
    QTest::newRow("an array") << QByteArray("[\"/opt/qgis/python3\"]") << "" << "aside";
    QTest::newRow("a folder") << QByteArray("<dir>") << "" << "left";
}

void TestEngineLanding::settings_never_lose_what_was_not_read() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, launcher);
    QFETCH(QString, outcome);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("orvanta_rastrel_config.json"));
    if (bytes == "<dir>") {
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const SavedSettings loaded = load_settings(path);
    QCOMPARE(loaded.qgis_python, launcher.isEmpty() ? DEFAULT_QGIS_PY : launcher);
    QCOMPARE(load_saved_launcher(path), loaded.qgis_python);
    QCOMPARE(loaded.problem.isEmpty(), outcome == QLatin1String("kept"));

    SavedSettings next;
    next.epsg = 5186;
    next.minz = 10;
    next.maxz = 12;
    QString aside;
    const QString why = save_settings(next, path, PathStyle::Posix, &aside);
    const auto read = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    if (outcome == QLatin1String("left")) {
        QVERIFY(!why.isEmpty());
        QCOMPARE(aside, QString());
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        return;
    }
    QCOMPARE(why, QString());
    const SavedSettings back = load_settings(path);
    QCOMPARE(back.problem, QString());
    QCOMPARE(back.epsg, std::optional<int>(5186));
    QCOMPARE(back.minz, std::optional<int>(10));
    if (outcome == QLatin1String("kept")) {
        QCOMPARE(aside, QString());
        QCOMPARE(back.qgis_python, launcher);
        QVERIFY2(read(path).contains("\"theme\": \"dark\""), read(path).constData());
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("orvanta_rastrel_config.json")});
        return;
    }
    // Kept aside under its own name and a time, with the bytes it had.
    QVERIFY2(aside.startsWith(path + QStringLiteral(".unreadable-")), qPrintable(aside));
    QCOMPARE(read(aside), bytes);
    QCOMPARE(back.qgis_python, DEFAULT_QGIS_PY);
    // A second save finds a readable file: nothing more is put aside.
    QString again;
    QCOMPARE(save_settings(next, path, PathStyle::Posix, &again), QString());
    QCOMPARE(again, QString());
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

QTEST_GUILESS_MAIN(TestEngineLanding)
#include "tst_engine_landing.moc"
