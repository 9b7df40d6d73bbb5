// Where the drawing lands, asked before drawing: the window's landing question through its
// dialog seam, for a table of drawings and systems. The fake launcher prints what the job prints
// for each (its box, where the centre lands under other systems, the question) and then, if it
// is let through, draws; the earlier package's bytes tell whether it was replaced.

#include "app.h"
#include "app_test_support.h"
#include "fake_launcher.h"

#include "rastrel/landing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

using namespace rastrel;
using namespace rastrel::testing;

namespace {

const QString TEMP = QStringLiteral("{job:out_temp}");

QByteArray digest(const QString& path) {
    return QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256).toHex();
}

// The job's lines for a drawing whose centre lands at `centre` under the chosen system and at
// `others` ("epsg=N lonlat=x,y" each) under the rest, then its answer and the tiles.
FakePlan landing_plan(const QString& centre, const QStringList& others) {
    const double lon = centre.section(QLatin1Char(','), 0, 0).toDouble();
    const double lat = centre.section(QLatin1Char(','), 1, 1).toDouble();
    FakePlan plan;
    plan.out(QStringLiteral("EXTENT_4326_PAD: %1,%2,%3,%4 [EPSG:4326]")
                 .arg(lon - 0.005, 0, 'f', 6)
                 .arg(lon + 0.005, 0, 'f', 6)
                 .arg(lat - 0.004, 0, 'f', 6)
                 .arg(lat + 0.004, 0, 'f', 6));
    for (const QString& other : others) plan.out(QStringLiteral("LANDING_AS: ") + other);
    plan.out(QStringLiteral("LANDING_CHECK: lonlat=") + centre)
        .answer(QStringLiteral("LANDING ANSWER: "))
        .out(QStringLiteral("LANDING ANSWER READ"));
    return plan;
}

struct Window : Fixture {
    std::unique_ptr<App> app;
    QString out;
    Window(const FakePlan& plan, int epsg) {
        const QString dxf = QDir::toNativeSeparators(path(QStringLiteral("maps/site.dxf")));
        out = dxf.left(dxf.size() - 4) + QStringLiteral(".mbtiles");
        write_file(dxf, "0\nEOF\n");
        QDir().mkpath(path(QStringLiteral("Documents")));
        app = make_app();
        parts(*app).qgis_edit->setText(make_fake_launcher(path(QString()), QStringLiteral("fake_qgis"), plan));
        app->set_dxf(dxf);
        QComboBox* crs = parts(*app).crs_combo;
        crs->setCurrentIndex(crs->findData(epsg));
        parts(*app).minz_spin->set_text_value(QStringLiteral("10"));
        parts(*app).maxz_spin->set_text_value(QStringLiteral("10"));
    }
};

const QStringList SAMPLE_OTHERS{QStringLiteral("epsg=5186 lonlat=126.9781,37.5665"),
                                QStringLiteral("epsg=5181 lonlat=126.9781,38.4663"),
                                QStringLiteral("epsg=32652 lonlat=10.36,0.008")};

}  // namespace

class TestAppLanding : public QObject {
    Q_OBJECT
private slots:
    void landing_table_data();
    void landing_table();
    void proceed_draws_it_there();
};

// Each drawing with its system: asked or not; asked, the default "취소" leaves the earlier package
// as it was, says it was not started, and shows no completion box.
void TestAppLanding::landing_table_data() {
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QString>("centre");
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("place");  // the question's first line starts so
    QTest::addColumn<QString>("near");   // a line the question lists as near a town ("" none)
    const QString seoul = QStringLiteral("  중부(Central) / EPSG:5186: 서울 종로구 부근 (1 km 미만)");
    QTest::newRow("sample, 5186 (right)") << 5186 << "126.9781,37.5665" << SAMPLE_OTHERS << false << QString() << QString();
    QTest::newRow("sample as 5181") << 5181 << "126.9781,38.4663" << SAMPLE_OTHERS << true
                                    << "도면이 놓이는 곳: 경기 연천군에서 42 km 떨어진 곳 (126.9781°E, 38.4663°N)\n군사분계선 북쪽입니다.\n"
                                       "선택한 좌표계: 중부(Kakao) / EPSG:5181\n" << seoul;
    QTest::newRow("sample as 5174") << 5174 << "126.9795,38.4690" << SAMPLE_OTHERS << true
                                    << "도면이 놓이는 곳: 경기 연천군에서 4" << seoul;
    QTest::newRow("sample as 32652") << 32652 << "10.36,0.008" << SAMPLE_OTHERS << true
                                     << "도면이 놓이는 곳: 한반도 밖 (가장 가까운 시·군·구: " << seoul;
    QTest::newRow("30 km off Pohang, 5187 (right)")
        << 5187 << "129.68,36.02" << QStringList{QStringLiteral("epsg=5186 lonlat=131.9,35.9")} << true
        << "도면이 놓이는 곳: 경북 포항시에서 30 km 떨어진 곳 (129.6800°E, 36.0200°N)\n가장 가까운 시·군·구에서 25 km 넘게 떨어져 있습니다.\n"
        << QString();
    QTest::newRow("Ulleungdo, 5188 (right)") << 5188 << "130.87,37.52" << QStringList{} << false << QString() << QString();
    QTest::newRow("Dokdo, 5188 (right)") << 5188 << "131.8694,37.2412" << QStringList{} << false << QString() << QString();
}

void TestAppLanding::landing_table() {
    QFETCH(int, epsg);
    QFETCH(QString, centre);
    QFETCH(QStringList, others);
    QFETCH(bool, asked);
    QFETCH(QString, place);
    QFETCH(QString, near);
    Window w(landing_plan(centre, others).job_package(TEMP, rendered_package()).out(QStringLiteral("DONE")), epsg);
    // a real package: a file that is not one would be asked about before the run
    write_earlier_package(w.out);
    const QByteArray before = digest(w.out);
    w.app->run();
    QVERIFY(wait_idle(*w.app, 60000));
    const QStringList lines = log_lines(*w.app);
    const QString log = lines.join(QLatin1Char('\n'));
    if (!asked) {
        QCOMPARE(w.dialogs->boxes.size(), size_t(1));
        QCOMPARE(w.dialogs->boxes[0].kind, QStringLiteral("result"));
        QVERIFY2(lines.contains(QStringLiteral("LANDING ANSWER: go")), qPrintable(log));
        QVERIFY(digest(w.out) != before);
        return;
    }
    QCOMPARE(w.dialogs->boxes.size(), size_t(2));
    const FakeDialogs::Box& question = w.dialogs->boxes[0];
    QCOMPARE(question.kind, QStringLiteral("landing"));
    QCOMPARE(question.title, QStringLiteral("좌표계 확인"));
    QVERIFY2(question.text.startsWith(place), qPrintable(question.text));
    if (near.isEmpty()) {
        QVERIFY2(question.text.contains(QStringLiteral("다른 좌표계로 읽어도 시·군·구 가까이 놓이지 않습니다.")), qPrintable(question.text));
    } else {
        QVERIFY2(question.text.split(QLatin1Char('\n')).contains(near), qPrintable(question.text));
        QVERIFY2(!question.text.contains(QStringLiteral("EPSG:32652:")), qPrintable(question.text));
    }
    // Asked while the run waits, with the place already shown in the window.
    QVERIFY(question.busy_at_show);
    // "취소", the default: nothing was drawn, the earlier package stays (the job's own lines after
    // the refusal are left out of the log: the host says what happened).
    const FakeDialogs::Box& notice = w.dialogs->boxes[1];
    QCOMPARE(notice.kind, QStringLiteral("info"));
    QVERIFY2(notice.text.startsWith(QStringLiteral("작업을 시작하지 않았습니다.\n\n좌표계 확인: 도면이 놓이는 곳은 ")), qPrintable(notice.text));
    QCOMPARE(lines.last(), QStringLiteral("[INFO] 작업을 시작하지 않았습니다."));
    QVERIFY2(!log.contains(QStringLiteral("[FATAL]")), qPrintable(log));
    QCOMPARE(digest(w.out), before);
    QCOMPARE(w.dialogs->results.size(), size_t(0));
}

// "그대로 진행": the job reads "go" and the package is delivered; the after-run result shows the
// place as found.
void TestAppLanding::proceed_draws_it_there() {
    Window w(landing_plan(QStringLiteral("126.9781,38.4663"), SAMPLE_OTHERS)
                 .job_package(TEMP, rendered_package())
                 .out(QStringLiteral("DONE")),
             5181);
    // a real package: a file that is not one would be asked about before the run
    write_earlier_package(w.out);
    const QByteArray before = digest(w.out);
    w.dialogs->landing_answers.push_back(true);
    w.app->run();
    QVERIFY(wait_idle(*w.app, 60000));
    QVERIFY(log_lines(*w.app).contains(QStringLiteral("LANDING ANSWER: go")));
    QCOMPARE(w.dialogs->boxes.size(), size_t(2));
    QCOMPARE(w.dialogs->boxes[0].kind, QStringLiteral("landing"));
    QCOMPARE(w.dialogs->boxes[1].kind, QStringLiteral("result"));
    QCOMPARE(w.dialogs->results.size(), size_t(1));
    QVERIFY(digest(w.out) != before);
}

QTEST_MAIN(TestAppLanding)
#include "tst_app_landing.moc"
