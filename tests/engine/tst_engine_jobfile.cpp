// job.json bytes, the child's command line, the line rules and the output line splitter.
#include "rastrel/jobfile.h"
#include "rastrel/request.h"
#include "rastrel/text.h"

#include <QFile>
#include <QTest>

#include <initializer_list>

using namespace rastrel;

// Pins down the text that passes between the application and its render child in both directions:
// the job file and argument list going out, the raw output bytes coming back. Most tests are
// pairs, where the function ending in _data fills rows that the test of the same name reads with
// QFETCH. The splitter tests pass byte chunks to feed() and then call finish() once, which hands
// over whatever no line end closed. The last pair joins both halves of the way back, sending
// recorded bytes through the splitter and each resulting line through classify_line. The tests
// share no state, as each builds its own request, job or splitter.
class TstEngineJobfile : public QObject {
    Q_OBJECT
private slots:
    void job_json_bytes_data();
    void job_json_bytes();
    void job_json_escapes();
    void job_json_optional_members_data();
    void job_json_optional_members();
    void make_render_job_values();
    void command_line();
    void classify_data();
    void classify();
    void splitter_data();
    void splitter();
    void splitter_hands_on_lines_at_once();
    void splitter_bounds_long_lines_data();
    void splitter_bounds_long_lines();
    void splitter_bounds_a_megabyte_line();
    void bounded_line_data();
    void bounded_line();
    void recorded_qgis_run_data();
    void recorded_qgis_run();
};

namespace {
// The interpreter and drawing paths carry blanks around them on purpose, while the output path has
// none. The expected values in KOREAN_JOB_LF and make_render_job_values follow from these fields,
// so they have to change together.
ConversionRequest korean_request() {
    ConversionRequest r;
    r.qgis_python = QStringLiteral(" C:\\Program Files\\QGIS 3.42.0\\bin\\python-qgis.bat ");
    r.dxf_path = QStringLiteral("  C:\\도면\\현장 1.dxf \t");
    r.out_xyz = QStringLiteral("C:\\도면\\현장 1.mbtiles");
    r.crs_label = default_crs_label();
    r.epsg = 5186;
    r.minz = 10;
    r.maxz = 13;
    return r;
}

const char* const KOREAN_JOB_LF = R"({
  "dxf": "C:\\도면\\현장 1.dxf",
  "out_final": "C:\\도면\\현장 1.mbtiles",
  "out_temp": "C:\\Temp\\orvanta_qgis_abcd_123\\render_temp.mbtiles",
  "epsg": 5186,
  "minz": 10,
  "maxz": 13,
  "dpi": 96,
  "quality": 90,
  "antialias": true,
  "bg_color": "#FFF4B0",
  "margin_minutes": 0.05,
  "force_text": true
})";
// Lines given as UTF-8 literals.
QStringList U(std::initializer_list<const char*> texts) {
    QStringList out;
    // An empty list gives no lines at all, while a list holding "" gives one empty line; the
    // splitter rows depend on that difference.
    for (const char* t : texts) out << QString::fromUtf8(t);
    return out;
}
}  // namespace

void TstEngineJobfile::job_json_bytes_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray lf(KOREAN_JOB_LF);
    QByteArray crlf = lf;
    // The expected text holds bare LFs only, so each becomes exactly one CR LF. The paths are not
    // touched, because they contain no line end.
    crlf.replace("\n", "\r\n");
    QTest::newRow("posix") << false << lf;
    QTest::newRow("windows") << true << crlf;
}

void TstEngineJobfile::job_json_bytes() {
    QFETCH(bool, windows);
    QFETCH(QByteArray, bytes);
    const RenderJob job = make_render_job(
        korean_request(), QStringLiteral("C:\\Temp\\orvanta_qgis_abcd_123\\render_temp.mbtiles"));
    // Only the line ends depend on the path style: both rows use the same job, and its backslashed
    // paths come out alike.
    const QByteArray got = render_job_json(job, windows ? PathStyle::Windows : PathStyle::Posix);
    QCOMPARE(got, bytes);
    // Holds whatever the expected text is changed to: the job file must not begin with a UTF-8
    // byte order mark.
    QVERIFY(!got.startsWith("\xEF\xBB\xBF"));
}

void TstEngineJobfile::job_json_escapes() {
    // Quotes, backslashes and control characters escaped as JSON does; DEL, U+2028 and the
    // slash written as they are.
    RenderJob job;
    // The control characters are joined on as QChar values because a hex escape takes in every hex
    // digit after it: "\x01d" would be read as one character, not as 0x01 followed by d.
    job.dxf = QStringLiteral("/tmp/a\"b\tc") + QChar(0x01) + QStringLiteral("d") + QChar(0x7F) +
              QChar(0x2028) + QStringLiteral("e/\\f\n.dxf");
    const QByteArray got = render_job_json(job, PathStyle::Windows);
    // The line end inside the path is written as an escape, so the first comma with a raw CR LF is
    // the real end of the first member.
    const QByteArray first_member = got.mid(0, got.indexOf(",\r\n"));
    // The literal is broken before the e because e is a hex digit and would otherwise join the
    // escape \xa8. The bytes e2 80 a8 are U+2028 in UTF-8.
    QCOMPARE(first_member, QByteArray("{\r\n  \"dxf\": \"/tmp/a\\\"b\\tc\\u0001d\x7f\xe2\x80\xa8"
                                      "e/\\\\f\\n.dxf\""));
    // The only raw line ends are those between members: 13 of them, each a CR LF.
    QCOMPARE(got.count("\r\n"), 13);
    // One line end follows the opening brace and one follows each of the twelve members, which
    // makes 13. Equal counts mean that no LF stands without its CR. A further member that is
    // always written raises both numbers.
    QCOMPARE(got.count('\n'), 13);
}

// The size guard's member and "drop_strays" follow the twelve, each only when set (the answer to
// the size question goes to the job's standard input, never through a file named here).
void TstEngineJobfile::job_json_optional_members_data() {
    QTest::addColumn<qint64>("max_tiles");
    QTest::addColumn<bool>("drop_strays");
    QTest::addColumn<QByteArray>("tail");
    // Zero and false mean "not written", so the object has to close directly after force_text,
    // with no comma left behind.
    QTest::newRow("neither") << qint64(0) << false << QByteArray("  \"force_text\": true\n}");
    QTest::newRow("limit") << qint64(144000) << false
                           << QByteArray("  \"force_text\": true,\n  \"max_tiles\": 144000\n}");
    QTest::newRow("drop strays") << qint64(0) << true << QByteArray("  \"force_text\": true,\n  \"drop_strays\": true\n}");
    // This tail starts at max_tiles, so it fixes the order of the two optional members when both
    // are present.
    QTest::newRow("both") << qint64(5) << true
                          << QByteArray("  \"max_tiles\": 5,\n  \"drop_strays\": true\n}");
}

void TstEngineJobfile::job_json_optional_members() {
    QFETCH(qint64, max_tiles);
    QFETCH(bool, drop_strays);
    QFETCH(QByteArray, tail);
    RenderJob job = make_render_job(korean_request(), QStringLiteral("/w/render_temp.mbtiles"));
    // Both values are set on the finished job, so the rows test only how they are written, not how
    // a request leads to them.
    job.max_tiles = max_tiles;
    job.drop_strays = drop_strays;
    const QByteArray got = render_job_json(job, PathStyle::Posix);
    // Each tail ends in the closing brace, so a line end added after it would fail here too. The
    // whole JSON is printed on failure.
    QVERIFY2(got.endsWith(tail), got.constData());
}

void TstEngineJobfile::make_render_job_values() {
    const ConversionRequest r = korean_request();
    const RenderJob job = make_render_job(r, QStringLiteral("/w/render_temp.mbtiles"));
    QCOMPARE(job.dxf, QStringLiteral("C:\\도면\\현장 1.dxf"));  // trimmed
    QCOMPARE(job.out_final, r.out_xyz);                       // unchanged
    QCOMPARE(job.out_temp, QStringLiteral("/w/render_temp.mbtiles"));
    QCOMPARE(job.epsg, 5186);
    QCOMPARE(job.minz, 10);
    QCOMPARE(job.maxz, 13);
    // korean_request() sets none of the values from here on, so these are defaults. Those that are
    // written to the job file also stand in KOREAN_JOB_LF, so a changed default has to be changed
    // in both places.
    QCOMPARE(job.dpi, 96);
    QCOMPARE(job.quality, 90);
    QCOMPARE(job.antialias, true);
    QCOMPARE(job.bg_color, QStringLiteral("#FFF4B0"));
    QCOMPARE(job.margin_minutes, 0.05);
    QCOMPARE(job.force_text, true);
    QCOMPARE(job.drop_strays, false);
    // out_xyz keeps surrounding blanks: only the run command trims it.
    ConversionRequest padded = r;
    padded.out_xyz = QStringLiteral(" /o.mbtiles ");
    QCOMPARE(make_render_job(padded, QString()).out_final, QStringLiteral(" /o.mbtiles "));
}

void TstEngineJobfile::command_line() {
    const QStringList cmd = render_command(QStringLiteral("  C:\\Program Files\\QGIS\\python-qgis.bat\t"),
                                           QStringLiteral("C:\\Temp\\w\\qgis_job.py"),
                                           QStringLiteral("C:\\Temp\\w\\job.json"));
    // The blank inside the program path needs no quoting, since each argument is its own list
    // element. Python's -u turns off output buffering, so progress lines arrive as they are
    // printed; it must stand before the script, or it would be passed to the script as an
    // argument.
    QCOMPARE(cmd, (QStringList{QStringLiteral("C:\\Program Files\\QGIS\\python-qgis.bat"),
                               QStringLiteral("-u"), QStringLiteral("C:\\Temp\\w\\qgis_job.py"),
                               QStringLiteral("C:\\Temp\\w\\job.json")}));
}

void TstEngineJobfile::classify_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("stage");  // "-" for none
    QTest::addColumn<bool>("done");
    const QString none = QStringLiteral("-");
    QTest::newRow("progress") << QStringLiteral("PROGRESS 42%") << QStringLiteral("QGIS 렌더링 42%") << false;
    QTest::newRow("progress 100") << QStringLiteral("PROGRESS 100%") << QStringLiteral("QGIS 렌더링 100%") << false;
    // The word must be the very first thing in the line, unlike DONE below, which may have blanks
    // or tabs before it.
    QTest::newRow("blank before progress") << QStringLiteral(" PROGRESS 42%") << none << false;
    QTest::newRow("tab before progress") << QStringLiteral("\tPROGRESS 42%") << none << false;
    QTest::newRow("no blank after word") << QStringLiteral("PROGRESS42%") << none << false;
    QTest::newRow("lower case") << QStringLiteral("progress 42%") << none << false;
    QTest::newRow("word only") << QStringLiteral("PROGRESS") << none << false;
    // The blank after the word is enough for a stage, even with nothing behind it. Such a line
    // does not come out of the splitter, which strips trailing blanks and so leaves the bare word
    // of the row above.
    QTest::newRow("prefix only") << QStringLiteral("PROGRESS ") << QStringLiteral("QGIS 렌더링 ") << false;
    // Only the word is removed, not the blank after it, which is why two blanks remain between 1%
    // and 2%.
    QTest::newRow("every occurrence removed")
        << QStringLiteral("PROGRESS 1% PROGRESS 2%") << QStringLiteral("QGIS 렌더링 1%  2%") << false;
    // Removing the word three times leaves two blanks before 7%, yet the stage shows one, so
    // blanks at the start of the remainder are dropped.
    QTest::newRow("glued occurrences") << QStringLiteral("PROGRESS PROGRESSPROGRESS 7%")
                                       << QStringLiteral("QGIS 렌더링 7%") << false;
    QTest::newRow("qgis info line") << QStringLiteral("PROGRESS of layer 도로: 3/10")
                                    << QStringLiteral("QGIS 렌더링 of layer 도로: 3/10") << false;
    // The progress rule claims this line: DONE counts only when it is the whole line apart from
    // blanks around it.
    QTest::newRow("progress done") << QStringLiteral("PROGRESS DONE") << QStringLiteral("QGIS 렌더링 DONE") << false;
    QTest::newRow("done") << QStringLiteral("DONE") << none << true;
    QTest::newRow("done blanks before") << QStringLiteral("   DONE") << none << true;
    QTest::newRow("done tab before") << QStringLiteral("\tDONE") << none << true;
    QTest::newRow("done blanks after") << QStringLiteral("DONE  ") << none << true;
    QTest::newRow("done bang") << QStringLiteral("DONE!") << none << false;
    QTest::newRow("done dot") << QStringLiteral("DONE.") << none << false;
    QTest::newRow("done lower") << QStringLiteral("done") << none << false;
    QTest::newRow("done twice") << QStringLiteral("DONE DONE") << none << false;
    QTest::newRow("not done") << QStringLiteral("NOT DONE") << none << false;
    QTest::newRow("fatal") << QStringLiteral("[FATAL] DONE") << none << false;
    QTest::newRow("empty") << QString() << none << false;
}

void TstEngineJobfile::classify() {
    QFETCH(QString, line);
    QFETCH(QString, stage);
    QFETCH(bool, done);
    const LineEffect effect = classify_line(line);
    // Whether there is a stage is compared first, and a mismatch ends the test here, so the stage
    // text is read only where one exists.
    QCOMPARE(effect.stage.has_value(), stage != QStringLiteral("-"));
    if (effect.stage) QCOMPARE(*effect.stage, stage);
    QCOMPARE(effect.done, done);
}

void TstEngineJobfile::splitter_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");
    const QString fffd(QChar(0xFFFD));
    using L = QList<QByteArray>;
    QTest::newRow("lf") << L{"a\nb\n"} << U({"a", "b"});
    QTest::newRow("crlf") << L{"a\r\nb\r\n"} << U({"a", "b"});
    QTest::newRow("lone cr") << L{"a\rb\rc"} << U({"a", "b", "c"});
    // The CR has already ended the line in the first read, so the splitter must remember it and
    // swallow an LF that opens the next one. The row below shows that an empty read in between
    // must not clear that memory.
    QTest::newRow("crlf split across reads") << L{"a\r", "\nb\n"} << U({"a", "b"});
    QTest::newRow("cr, empty read, lf") << L{"a\r", "", "\nb"} << U({"a", "b"});
    QTest::newRow("cr at end of read, then text") << L{"a\r", "b\n"} << U({"a", "b"});
    // The first CR ends "a"; the second belongs to the LF after it, and the two together end one
    // empty line.
    QTest::newRow("cr then crlf") << L{"a\r\r\nb"} << U({"a", "", "b"});
    QTest::newRow("lf cr is two ends") << L{"a\n\rb"} << U({"a", "", "b"});
    QTest::newRow("empty lines") << L{"a\n\n\nb\n"} << U({"a", "", "", "b"});
    QTest::newRow("only a line end") << L{"\n"} << U({""});
    QTest::newRow("trailing blanks and tabs") << L{"x  \t \nPROGRESS 5% \t\r\n"}
                                              << U({"x", "PROGRESS 5%"});
    // Leading blanks have to survive, because classify_line tells "PROGRESS 42%" from " PROGRESS
    // 42%" by them.
    QTest::newRow("leading blanks kept") << L{"  x\n"} << U({"  x"});
    QTest::newRow("unterminated last line") << L{"a\nb"} << U({"a", "b"});
    QTest::newRow("no extra line after final lf") << L{"a\n"} << U({"a"});
    // Two blanks are still pending at the end, so finish() returns a line, which stripping then
    // makes empty. In the row above nothing is pending after the LF, so no line is added.
    QTest::newRow("blank-only last line") << L{"a\n  "} << U({"a", ""});
    QTest::newRow("nothing") << L{} << U({});
    QTest::newRow("invalid byte") << L{"x\xffy\n", "next\n"} << QStringList{QStringLiteral("x") + fffd + QStringLiteral("y"), QStringLiteral("next")};
    QTest::newRow("two-byte char split") << L{"caf\xc3", "\xa9\n"} << QStringList{QStringLiteral("café")};
    // 한 is ed 95 9c, here spread over three reads. Decoding each read alone would give replacement
    // characters, so bytes must be joined before they are decoded.
    QTest::newRow("three-byte char in three reads") << L{"\xed", "\x95", "\x9c\xea\xb8\x80\n"}
                                                    << QStringList{QStringLiteral("한글")};
    QTest::newRow("split char then cr lf split") << L{"\xed\x95", "\x9c\r", "\n"}
                                                 << QStringList{QStringLiteral("한")};
    QTest::newRow("cut-off char at stream end") << L{"ab\xed"} << QStringList{QStringLiteral("ab") + fffd};
    QTest::newRow("cut-off char before lf") << L{"ab\xed", "\n", "c"}
                                            << QStringList{QStringLiteral("ab") + fffd, QStringLiteral("c")};
    // The next two lines are no text in the Korean code page either (a lead byte without its
    // second byte, a lead byte before a blank), so Windows decodes them as UTF-8 too.
    QTest::newRow("cut-off char, then a whole one") << L{"\xe2\x82", "\xe2\x82\xac\n"}
                                                    << QStringList{fffd + fffd + QStringLiteral("€")};
    // Each stray byte becomes its own replacement character, even though the two arrive in
    // different reads.
    QTest::newRow("lone continuation bytes") << L{"a\x80", "\xbf b\n"}
                                             << QStringList{QStringLiteral("a") + fffd + fffd + QStringLiteral(" b")};
    QTest::newRow("four-byte char split") << L{"\xf0\x9f", "\x98\x80!\n"}
                                          << QStringList{QString::fromUtf8("\xf0\x9f\x98\x80!")};
    // The literal is split so that the a does not become part of the escape \xbf.
    QTest::newRow("byte order mark kept") << L{"\xef\xbb\xbf" "a\n"} << QStringList{QChar(0xFEFF) + QStringLiteral("a")};
}

void TstEngineJobfile::splitter() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray& r : reads) got += splitter.feed(r);
    got += splitter.finish();
    QCOMPARE(got, lines);
}

void TstEngineJobfile::splitter_hands_on_lines_at_once() {
    LineSplitter splitter;
    // A line must be returned by the very call that brings its end; holding it until the next read
    // would delay the progress shown.
    QCOMPARE(splitter.feed("first\nsec"), U({"first"}));
    QCOMPARE(splitter.feed("ond\r"), U({"second"}));  // complete at the CR already
    QCOMPARE(splitter.feed("\n"), U({}));             // its LF adds no line
    QCOMPARE(splitter.feed("third"), U({}));
    QCOMPARE(splitter.finish(), U({"third"}));
    // The splitter starts afresh after finish().
    QCOMPARE(splitter.feed("\xc3"), U({}));
    // A single replacement character shows that nothing of "third" was left over, and that a lead
    // byte without its second byte is not lost at the end.
    QCOMPARE(splitter.finish(), QStringList{QString(QChar(0xFFFD))});
}

// A line longer than the splitter's bound keeps its first bytes, never splitting a character, and
// a note that counts every byte left out; the lines around it are whole.
void TstEngineJobfile::splitter_bounds_long_lines_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");  // with a bound of 8 bytes
    using L = QList<QByteArray>;
    const auto cut = [](const QString& kept, int dropped) { return kept + cut_note(dropped); };
    // The bound counts the bytes of the line without its line end, so eight bytes and an LF still
    // fit and get no note.
    QTest::newRow("exactly the bound") << L{"12345678\nnext\n"} << U({"12345678", "next"});
    QTest::newRow("one byte over") << L{"123456789\nnext\n"} << QStringList{cut("12345678", 1), "next"};
    // 4 + 4 + 4 + 3 bytes make 15. Eight are kept and seven counted, so the count has to carry on
    // over reads from which nothing is kept.
    QTest::newRow("over, in many reads") << L{"1234", "5678", "9abc", "def\n", "next"}
                                         << QStringList{cut("12345678", 7), "next"};
    // Ten bytes less eight leaves two: the CR and the LF are not counted as dropped, even when
    // they arrive alone.
    QTest::newRow("over, line end in its own read") << L{"1234567890", "\r", "\nnext"}
                                                    << QStringList{cut("12345678", 2), "next"};
    QTest::newRow("over, unterminated at the end") << L{"1234567890abcdef"} << QStringList{cut("12345678", 8)};
    // 한 is three bytes: the third Hangul character would straddle the cut and is left out whole.
    QTest::newRow("a character across the cut") << L{"\xed\x95\x9c\xed\x95\x9c\xed\x95\x9c\n"}
                                                << QStringList{cut(QStringLiteral("한한"), 3)};
    // Two bytes for "ab" and three for each Hangul character make exactly eight, so both
    // characters stay and only the z is dropped.
    QTest::newRow("a character ending at the cut") << L{"ab\xed\x95\x9c\xed\x95\x9cz\n"}
                                                   << QStringList{cut(QStringLiteral("ab한한"), 1)};
    // Kept bytes and count start again with each line: 10 - 8 = 2 for the first, 12 - 8 = 4 for
    // the second.
    QTest::newRow("two long lines") << L{"aaaaaaaaaa\nbbbbbbbbbbbb\n"} << QStringList{cut("aaaaaaaa", 2), cut("bbbbbbbb", 4)};
}

void TstEngineJobfile::splitter_bounds_long_lines() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    LineSplitter splitter(8);
    QStringList got;
    for (const QByteArray& r : reads) got += splitter.feed(r);
    got += splitter.finish();
    QCOMPARE(got, lines);
}

// With the default bound: a megabyte without a line end, fed as a pipe hands it on, becomes one
// line of MAX_CHILD_LINE_BYTES and its note; the job's lines after it are untouched.
void TstEngineJobfile::splitter_bounds_a_megabyte_line() {
    LineSplitter splitter;
    QStringList got;
    const QByteArray piece(4096, 'x');
    // 256 pieces of 4096 bytes are 1,048,576 bytes. No line may come out before a line end is
    // seen, however much has been dropped by then.
    for (int i = 0; i < 256; ++i) got += splitter.feed(piece);
    QVERIFY(got.isEmpty());
    got += splitter.feed("\nDONE\n");
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0], QString(MAX_CHILD_LINE_BYTES, QLatin1Char('x')) + cut_note(1048576 - MAX_CHILD_LINE_BYTES));
    // Spells the note out once, with its wording and digit grouping, where the other rows only
    // call cut_note(). The number also fixes the default bound: 1,048,576 - 983,040 = 65,536
    // bytes.
    QVERIFY(got[0].endsWith(QStringLiteral(" …[줄이 너무 길어 뒤의 983,040바이트를 생략했습니다]")));
    QCOMPARE(got[1], QStringLiteral("DONE"));
    QCOMPARE(classify_line(got[1]).done, true);
}

// A line shown inside a message is cut further; a note already there counts on.
void TstEngineJobfile::bounded_line_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("bounded");
    QTest::newRow("fits") << "[FATAL] 짧은 줄" << 64 << "[FATAL] 짧은 줄";
    QTest::newRow("fits exactly") << "abcdefgh" << 8 << "abcdefgh";
    QTest::newRow("cut") << "abcdefghij" << 8 << QStringLiteral("abcdefgh") + cut_note(2);
    // The limit is in bytes: "ab" and the first Hangul character need five, so the cut moves back
    // to two, and both characters, six bytes, are counted.
    QTest::newRow("cut before a Hangul character") << "ab한글" << 4 << QStringLiteral("ab") + cut_note(6);
    // The earlier note is not treated as text: four of the ten letters stay, and the six dropped
    // now are added to its 1000.
    QTest::newRow("an earlier cut counted on") << QStringLiteral("abcdefghij") + cut_note(1000) << 4
                                               << QStringLiteral("abcd") + cut_note(1006);
    // Only the text before the note is measured against the limit. Its four bytes fit, so the line
    // is unchanged although the note makes it longer than that.
    QTest::newRow("an earlier cut that fits") << QStringLiteral("abcd") + cut_note(1000) << 4
                                              << QStringLiteral("abcd") + cut_note(1000);
}

void TstEngineJobfile::bounded_line() {
    QFETCH(QString, line);
    QFETCH(int, max);
    QFETCH(QString, bounded);
    // The namespace is required: inside this class the plain name finds the test method, which
    // hides the function being tested.
    QCOMPARE(rastrel::bounded_line(line, max), bounded);
}

// A real run's output, as recorded (transcripts/), through the splitter and the line rules: cut
// into reads of any size, with LF or with the CR LF of Windows.
void TstEngineJobfile::recorded_qgis_run_data() {
    QTest::addColumn<int>("read_size");
    QTest::addColumn<bool>("crlf");
    // Reads of one byte separate every CR from its LF and cut every multi-byte character; the
    // larger sizes put many lines into one read. The results must be the same for all of them.
    for (const int size : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
        QTest::addRow("reads of %d bytes, LF", size) << size << false;
        QTest::addRow("reads of %d bytes, CR LF", size) << size << true;
    }
}

void TstEngineJobfile::recorded_qgis_run() {
    QFETCH(int, read_size);
    QFETCH(bool, crlf);
    QFile file(QStringLiteral(RASTREL_TRANSCRIPTS "/qgis_run_small_square.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // Relies on the recording having bare LFs. With CR LF in the file this would give CR CR LF,
    // which the splitter reads as an extra empty line, and the line count below would be wrong.
    if (crlf) bytes.replace("\n", "\r\n");

    LineSplitter splitter;
    QStringList lines;
    for (qsizetype at = 0; at < bytes.size(); at += read_size) lines << splitter.feed(bytes.mid(at, read_size));
    lines << splitter.finish();
    QStringList stages;
    int done_at = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const LineEffect effect = classify_line(lines[i]);
        if (effect.stage) stages << *effect.stage;
        if (effect.done) done_at = i;
    }

    // This number and the lines, stages and index below describe the recording itself, so a new
    // recording needs new values here.
    QCOMPARE(lines.size(), 23);
    QCOMPARE(lines.value(1), QStringLiteral("CRS_EPSG_USED: 5186"));
    QCOMPARE(lines.value(4), QStringLiteral("=== QGIS MBTiles 생성 시작 ==="));
    QVERIFY(lines.contains(QStringLiteral("EST_TILES_TOTAL: 8")));
    QVERIFY(lines.contains(QStringLiteral("FORCE_TEXT_VISIBLE: True")));
    // A CR left at the end would mean a badly split line end, and U+FFFD a character decoded in
    // pieces.
    for (const QString& line : lines) QVERIFY2(!line.endsWith(QLatin1Char('\r')) && !line.contains(QChar(0xFFFD)), qPrintable(line));
    QCOMPARE(stages, (QStringList{QStringLiteral("QGIS 렌더링 12%"), QStringLiteral("QGIS 렌더링 50%"),
                                  QStringLiteral("QGIS 렌더링 62%"), QStringLiteral("QGIS 렌더링 100%")}));
    // Indexes start at zero, so 22 is the last of the 23 lines. Without any DONE line the value
    // would still be -1.
    QCOMPARE(done_at, 22);  // the last line, and only there
    QCOMPARE(lines.last(), QStringLiteral("DONE"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstEngineJobfile)
#include "tst_engine_jobfile.moc"
