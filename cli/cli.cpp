#include "cli.h"

#include "status_reporter.h"

#include "rastrel/config.h"
#include "rastrel/conversion.h"
#include "rastrel/error.h"
#include "rastrel/landing.h"
#include "rastrel/mbtiles.h"
#include "rastrel/delivery.h"
#include "rastrel/metadata.h"
#include "rastrel/paths.h"
#include "rastrel/request.h"
#include "rastrel/settings.h"
#include "rastrel/sqlite_util.h"
#include "rastrel/child_group.h"
#include "rastrel/exit_codes.h"
#include "rastrel/run_control.h"
#include "rastrel/size_guard.h"
#include "rastrel/stop.h"
#include "rastrel/text.h"
#include "rastrel/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace rastrel::cli {

namespace {

// Columns of the help: option names in the first, descriptions from DESCRIPTION_COLUMN on; the
// synopsis wraps before SYNOPSIS_WIDTH.
constexpr int DESCRIPTION_COLUMN = 23;
constexpr int SYNOPSIS_WIDTH = 80;

OptionDef value_option(const QString& name, const QString& value, const QString& description, bool required = false) {
    return {name, value, description, required, QString()};
}
OptionDef flag_option(const QString& name, const QString& description, const QString& short_name = QString()) {
    return {name, QString(), description, false, short_name};
}

const OptionDef HELP_OPTION = flag_option(QStringLiteral("help"), QStringLiteral("이 도움말"), QStringLiteral("h"));
const OptionDef VERSION_OPTION = flag_option(QStringLiteral("version"), QStringLiteral("버전"));

// The parser's form of a defined option.
QCommandLineOption command_line_option(const OptionDef& o) {
    QStringList names{o.name};
    if (!o.short_name.isEmpty()) names.prepend(o.short_name);
    return o.value.isEmpty() ? QCommandLineOption(names, o.description) : QCommandLineOption(names, o.description, o.value);
}

// How many columns a text takes on a terminal: Hangul and other wide characters take two.
int display_width(const QString& text) {
    int width = 0;
    for (const QChar c : text) width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// "--name VALUE" as the synopsis and the option list show it.
QString option_form(const OptionDef& o) {
    return QStringLiteral("--") + o.name + (o.value.isEmpty() ? QString() : QLatin1Char(' ') + o.value);
}
// The option list's form: the short name too ("-h, --help").
QString listed_form(const OptionDef& o) {
    return (o.short_name.isEmpty() ? QString() : QLatin1Char('-') + o.short_name + QStringLiteral(", ")) + option_form(o);
}

// "  --name VALUE        description", the description's further lines indented below it.
QString described_line(const QString& left, const QString& description) {
    const QString indent(DESCRIPTION_COLUMN, QLatin1Char(' '));
    QString head = QStringLiteral("  ") + left;
    head = head.size() < DESCRIPTION_COLUMN ? head.leftJustified(DESCRIPTION_COLUMN) : head + QLatin1Char(' ');
    return head + QString(description).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
}

QString exit_codes_text() {
    using namespace exit_code;
    return QStringLiteral("종료 코드: %1 성공, %2 변환 실패, %3 잘못된 사용이나 입력,\n"
                          "           중단되면 %4 (SIGHUP), %5 (SIGINT, Ctrl+C), %6 (SIGQUIT), %7 (표준 출력이 닫힘),\n"
                          "           %8 (SIGTERM); 표준 출력에 쓸 수 없으면(장치가 가득 참 등) %9.\n")
        .arg(QString::number(OK), QString::number(FAILED), QString::number(USAGE), QString::number(HANGUP),
             QString::number(INTERRUPT), QString::number(QUIT), QString::number(BROKEN_PIPE),
             QString::number(TERMINATE), QString::number(FAILED));
}

}  // namespace

std::vector<OptionDef> program_option_defs() {
    return {HELP_OPTION, VERSION_OPTION};
}

std::vector<CommandDef> command_defs() {
    const QString zoom_range = QStringLiteral("0~%1로 맞춤").arg(MAX_ALLOWED_ZOOM);
    CommandDef convert{
        QStringLiteral("convert"),
        QStringLiteral("DXF [DXF ...]"),
        QStringLiteral("DXF를 MBTiles로 변환"),
        {
            value_option(QStringLiteral("epsg"), QStringLiteral("CODE"),
                         QStringLiteral("DXF 좌표계의 EPSG 코드 (기본 %1, 목록: rastrel crs)").arg(DEFAULT_EPSG)),
            value_option(QStringLiteral("minzoom"), QStringLiteral("N"),
                         QStringLiteral("최소 줌레벨 (기본 %1, %2)").arg(QString::number(DEFAULT_MINZ), zoom_range)),
            value_option(QStringLiteral("maxzoom"), QStringLiteral("N"),
                         QStringLiteral("최대 줌레벨 (기본 %1, %2)").arg(QString::number(DEFAULT_MAXZ), zoom_range)),
            value_option(QStringLiteral("qgis-python"), QStringLiteral("PATH"),
                         QStringLiteral("QGIS Python 실행 파일 (기본: 창에서 저장한 경로, 없으면 %1)").arg(DEFAULT_QGIS_PY)),
            value_option(QStringLiteral("output"), QStringLiteral("PATH"),
                         QStringLiteral("출력 MBTiles (기본: DXF와 같은 폴더, 같은 이름, .mbtiles; DXF가 하나일 때만)")),
            value_option(QStringLiteral("max-tiles"), QStringLiteral("N"),
                         QStringLiteral("예상 타일 수가 N을 넘으면 타일 생성 전에 중단 (기본 %1: 2코어에서 약 1시간,\n"
                                        "0은 제한 없음)")
                             .arg(DEFAULT_MAX_TILES)),
            flag_option(QStringLiteral("drop-strays"),
                        QStringLiteral("도면에서 멀리 떨어진 요소를 빼고 변환 (없으면 그런 요소가 타일 수를\n"
                                       "크게 늘릴 때 타일 생성 전에 중단하고 그 요소를 알려 줍니다)")),
            flag_option(QStringLiteral("accept-place"),
                        QStringLiteral("도면이 군사분계선 북쪽, 한반도 밖, 시·군·구에서 %1 km 넘게 떨어진 곳에\n"
                                       "놓여도 그대로 변환 (없으면 타일 생성 전에 중단하고 그 위치와\n"
                                       "시·군·구 가까이 놓이는 다른 좌표계를 알려 줍니다)")
                            .arg(static_cast<int>(SEAT_CHECK_KM))),
            flag_option(QStringLiteral("replace-other"),
                        QStringLiteral("출력 경로에 MBTiles가 아닌 파일(그림, 도면, 빈 파일 등)이 있어도 결과로 바꿈\n"
                                       "(없으면 그런 파일은 그대로 두고 QGIS를 시작하기 전에 종료 코드 %1로 끝냄)")
                            .arg(exit_code::USAGE)),
        },
        QStringLiteral("표준 출력에는 창의 로그와 같은 줄이, 표준 오류에는 진행 상태가 나옵니다.\n"
                       "출력 파일은 변환이 성공했을 때 한 번에 바뀌며, 실패하거나 중단되면 기존 파일이 그대로 남습니다.\n"
                       "DXF를 여러 개 주면 같은 설정으로 하나씩 차례로 변환하고 끝에 결과를 요약합니다(하나라도 실패하면 1).\n") +
            exit_codes_text(),
    };
    CommandDef fix{
        QStringLiteral("fix-metadata"),
        QStringLiteral("MBTILES"),
        QStringLiteral("MBTiles의 metadata 테이블을 ZR-9 형식으로 다시 작성"),
        {value_option(QStringLiteral("minzoom"), QStringLiteral("N"),
          QStringLiteral("최소 줌레벨 (필수, 0~%1, 파일의 최대 줌을 넘을 수 없음)").arg(MAX_ALLOWED_ZOOM), true)},
        QStringLiteral("metadata 테이블을 9개 행(name, format, minzoom, maxzoom, bounds, type, version, scheme,\n"
                       "description)으로 바꾸고 name=value 형식으로 출력합니다.\n"
                       "종료 코드: %1 성공, %2 실패, %3 잘못된 사용.\n")
            .arg(QString::number(exit_code::OK), QString::number(exit_code::FAILED), QString::number(exit_code::USAGE)),
    };
    CommandDef count{
        QStringLiteral("count-tiles"),
        QStringLiteral("MBTILES"),
        QStringLiteral("MBTiles의 타일 수 출력"),
        {},
        QStringLiteral("tiles 테이블의 행 수를 출력합니다. SQLite 파일이 아니거나 tiles 테이블이 없으면 0입니다.\n"
                       "파일이 없거나 읽을 수 없거나 일반 파일이 아니면 그 원인을 알리고 종료 코드 %1로 끝납니다.\n")
            .arg(exit_code::USAGE),
    };
    CommandDef crs{
        QStringLiteral("crs"),
        QString(),
        QStringLiteral("선택할 수 있는 좌표계(EPSG) 목록"),
        {},
        QStringLiteral("선택할 수 있는 %1개 좌표계를 EPSG 코드와 함께 출력합니다. * 표시가 기본값입니다.\n")
            .arg(CRS_CHOICES.size()),
    };
    return {convert, fix, count, crs};
}

QString usage_text(const QString& command) {
    const std::vector<CommandDef> commands = command_defs();
    if (command.isEmpty()) {
        QString text = QStringLiteral(
            "사용법: rastrel <명령> [옵션]\n"
            "\n"
            "DXF 도면을 ZR-9용 MBTiles(JPG, XYZ, baselayer)로 변환합니다. QGIS 3이 설치되어 있어야 합니다.\n"
            "\n"
            "명령:\n");
        for (const CommandDef& c : commands)
            text += described_line(c.name + (c.operands.isEmpty() ? QString() : QLatin1Char(' ') + c.operands.section(QLatin1Char(' '), 0, 0)),
                                   c.summary);
        text += QLatin1Char('\n');
        for (const OptionDef& o : program_option_defs()) text += described_line(listed_form(o), o.description);
        return text + QStringLiteral("\n명령별 도움말: rastrel <명령> --help\n");
    }
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const CommandDef& c) { return c.name == command; });
    if (found == commands.end()) return usage_text();
    const CommandDef& c = *found;
    // The synopsis: the operands, then every option (in brackets unless required), wrapped with
    // the later lines aligned under the second operand.
    const QString head = QStringLiteral("사용법: rastrel ") + c.name;
    QString line = head + (c.operands.isEmpty() ? QString() : QLatin1Char(' ') + c.operands);
    const int indent = display_width(head) + 1 + display_width(c.operands.section(QLatin1Char(' '), 0, 0)) + 1;
    QString text;
    for (const OptionDef& o : c.options) {
        const QString word = o.required ? option_form(o) : QLatin1Char('[') + option_form(o) + QLatin1Char(']');
        if (display_width(line) + 1 + display_width(word) > SYNOPSIS_WIDTH) {
            text += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' ')) + word;
        } else {
            line += QLatin1Char(' ') + word;
        }
    }
    text += line + QStringLiteral("\n\n");
    for (const OptionDef& o : c.options) text += described_line(listed_form(o), o.description);
    text += described_line(listed_form(HELP_OPTION), HELP_OPTION.description);
    return text + QLatin1Char('\n') + c.notes;
}

namespace {

int usage_error(const Streams& s, const QString& message, const QString& usage) {
    put_line(s.err, QStringLiteral("rastrel: ") + message);
    put(s.err, QLatin1Char('\n') + usage);
    std::fflush(s.err);
    return exit_code::USAGE;
}

// A command's options (by name, without the dashes) and positional arguments.
struct Parsed {
    QStringList positional;
    std::map<QString, QString> options;
    bool help = false;
};

// Parses `args` against the options defined for the command; the error text names the offending
// argument. A flag that is set appears in `options` with an empty value.
std::optional<Parsed> parse(const QStringList& args, const std::vector<OptionDef>& defs, QString* error) {
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption(command_line_option(HELP_OPTION));
    for (const OptionDef& o : defs) parser.addOption(command_line_option(o));
    if (!parser.parse(QStringList{QStringLiteral("rastrel")} + args)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().front();
            *error = QStringLiteral("알 수 없는 옵션: %1%2").arg(name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), name);
            return std::nullopt;
        }
        // A value option at the very end, without its value.
        const QString last = args.isEmpty() ? QString() : args.back();
        for (const OptionDef& o : defs) {
            if (!o.value.isEmpty() && last == QStringLiteral("--") + o.name) {
                *error = QStringLiteral("%1 옵션에 값이 없습니다.").arg(last);
                return std::nullopt;
            }
        }
        *error = QStringLiteral("잘못된 인수입니다: %1").arg(parser.errorText());
        return std::nullopt;
    }
    Parsed parsed;
    parsed.help = parser.isSet(HELP_OPTION.name);
    parsed.positional = parser.positionalArguments();
    for (const OptionDef& o : defs)
        if (parser.isSet(o.name)) parsed.options[o.name] = o.value.isEmpty() ? QString() : parser.value(o.name);
    return parsed;
}

// Parses a command's arguments against its definition. Returns nothing when the command is
// already answered: a usage error (status 2) or --help (status 0), with `status` set.
std::optional<Parsed> parse_command(const QStringList& args, const QString& command, const Streams& s,
                                    int* status) {
    const std::vector<CommandDef> commands = command_defs();
    const auto def = std::find_if(commands.begin(), commands.end(), [&](const CommandDef& c) { return c.name == command; });
    QString error;
    auto parsed = parse(args, def->options, &error);
    if (!parsed) {
        *status = usage_error(s, error, usage_text(command));
        return std::nullopt;
    }
    if (parsed->help) {
        put(s.out, usage_text(command));
        *status = exit_code::OK;
        return std::nullopt;
    }
    return parsed;
}

// A command that failed on the way: the error's message after "[FATAL] ", status 1.
int failure(const Streams& s, const std::exception& e) {
    put_line(s.err, QStringLiteral("[FATAL] ") + error_message(e));
    return exit_code::FAILED;
}

int input_error(const Streams& s, const QString& message) {
    put_line(s.err, QStringLiteral("rastrel: ") + message);
    return exit_code::USAGE;
}

// Why a file named on the command line cannot be read as a database: nothing when it is a
// regular file that can be opened for reading. Looked at before anything opens it, so that a
// pipe or a device never blocks a command.
std::optional<QString> unreadable_file(const QString& path) {
    const QFileInfo info(path);
    const QString shown = QStringLiteral(": '") + QDir::toNativeSeparators(path) + QLatin1Char('\'');
    if (!info.exists() && !info.isSymLink()) return QStringLiteral("파일이 없습니다") + shown;
    if (!info.exists()) return QStringLiteral("링크가 가리키는 파일이 없습니다") + shown;
    if (info.isDir()) return QStringLiteral("폴더입니다. MBTiles 파일을 지정하세요") + shown;
    if (!info.isFile()) return QStringLiteral("일반 파일이 아닙니다(장치, 파이프 등)") + shown;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("파일을 읽을 수 없습니다(%1)").arg(file.errorString()) + shown;
    return std::nullopt;
}

// What became of one drawing of `rastrel convert`.
struct ConvertResult {
    int status = exit_code::OK;
    bool stopped = false;   // a signal or a closed output stopped it
    bool declined = false;  // not started for its size
    QString detail;         // tiles and place, or the cause
};
ConvertResult convert_one(const Parsed& parsed, const QString& dxf_arg, const Streams& s);
int convert_batch(const Parsed& parsed, const Streams& s, const QString& usage);

int cmd_convert(const QStringList& args, const Streams& s) {
    int status = exit_code::OK;
    const QString usage = usage_text(QStringLiteral("convert"));
    const auto parsed = parse_command(args, QStringLiteral("convert"), s, &status);
    if (!parsed) return status;
    if (parsed->positional.isEmpty())
        return usage_error(s, QStringLiteral("변환할 DXF 파일을 하나 지정하세요."), usage);
    if (parsed->positional.size() == 1) return convert_one(*parsed, parsed->positional.front(), s).status;
    return convert_batch(*parsed, s, usage);
}

// One drawing of `rastrel convert`, with the command's options.
ConvertResult convert_one(const Parsed& parsed_options, const QString& dxf_arg, const Streams& s) {
    const Parsed* parsed = &parsed_options;
    ConvertResult result;
    int& status = result.status;
    const auto opt = [&](const char* name, const QString& fallback) {
        const auto it = parsed->options.find(QString::fromLatin1(name));
        return it == parsed->options.end() ? fallback : it->second;
    };

    // Relative paths name files of the working folder; the DXF and an output given on the
    // command line are made absolute, as the window's file dialog gives them, so that job.json
    // names real places.
    // A name is trimmed only when nothing stands at it as typed (" plan.dxf" is its own file).
    const auto absolute = [](const QString& path) {
        const QString resolved = resolve_typed_path(path);
        return resolved.isEmpty() ? resolved : QDir::toNativeSeparators(QFileInfo(resolved).absoluteFilePath());
    };
    RequestForm form;
    form.epsg = opt("epsg", QString::number(DEFAULT_EPSG));
    form.qgis_python = opt("qgis-python", load_saved_launcher());
    form.dxf_path = absolute(dxf_arg);
    const QString out = opt("output", QString());
    form.out_xyz = out.trimmed().isEmpty() ? derive_output_path(form.dxf_path, NATIVE_PATH_STYLE) : absolute(out);
    form.minz = opt("minzoom", QString::number(DEFAULT_MINZ));
    form.maxz = opt("maxzoom", QString::number(DEFAULT_MAXZ));
    form.replace_other = parsed->options.count(QStringLiteral("replace-other")) > 0;
    std::variant<ConversionRequest, InputError> checked = check_request(form);
    if (const InputError* error = std::get_if<InputError>(&checked)) {
        result.detail = error->message;
        status = input_error(s, error->message);
        if (error->kind == InputError::Kind::OutputNotPackage)
            put_line(s.err, QStringLiteral("rastrel: 그 파일은 그대로 두었습니다. 변환 결과로 바꾸려면 --replace-other 옵션을 주세요."));
        return result;
    }
    const ConversionRequest request = std::get<ConversionRequest>(std::move(checked));
    const QString max_tiles_text = opt("max-tiles", QString::number(DEFAULT_MAX_TILES)).trimmed();
    bool max_tiles_ok = false;
    const qlonglong max_tiles = max_tiles_text.toLongLong(&max_tiles_ok);
    if (!max_tiles_ok || max_tiles < 0) {
        result.detail = QStringLiteral("--max-tiles는 0 이상의 정수여야 합니다: %1").arg(max_tiles_text);
        status = input_error(s, result.detail);
        return result;
    }

    // From here on SIGINT, SIGTERM, SIGHUP and a closed standard output stop the run: the QGIS
    // child and its group end, the workspace goes, the earlier package stays as it was.
    RunControl control;
    control.stop = std::make_shared<StopToken>();
    control.max_tiles = max_tiles;
    // Asked before the tiles: above the limit, or when stray entities multiply the tiles. Without
    // --drop-strays the run is refused and the refusal names the strays; with it they are left
    // out (the job knows it from the job file and asks only when it still needs an answer),
    // unless the tiles without them are still above the limit.
    // A limit the user gave that the tiles, strays included, stay under is their word to draw
    // them all.
    control.drop_strays = parsed->options.count(QStringLiteral("drop-strays")) > 0;
    const bool limit_given = parsed->options.count(QStringLiteral("max-tiles")) > 0;
    if (control.drop_strays) {
        control.confirm_size = [](const SizeEstimate& e) {
            if (e.strays > 0 && (e.limit <= 0 || e.total_without <= e.limit)) return SizeAnswer::DropStrays;
            return SizeAnswer::Refuse;
        };
    } else if (limit_given) {
        control.confirm_size = [](const SizeEstimate& e) {
            return e.limit > 0 && e.total <= e.limit ? SizeAnswer::All : SizeAnswer::Refuse;
        };
    }
    // Where the drawing lands is judged before the tiles: a place that needs checking is
    // refused, and the refusal names it and the systems that would put it near a town, unless
    // --accept-place takes it as it is.
    control.check_landing = true;
    if (parsed->options.count(QStringLiteral("accept-place")) > 0)
        control.confirm_landing = [](const LandingCheck&) { return true; };
    struct Serving {
        explicit Serving(std::shared_ptr<StopToken> token) { serve_stop_signals(std::move(token)); }
        ~Serving() { serve_stop_signals(nullptr); }
    } serving(control.stop);

    StatusReporter reporter(s);
    int output_error = 0;
    reporter.on_closed_output([token = control.stop, &output_error](int error) {
        if (error == EPIPE) {
            token->request_stop(StopReason::BrokenPipe);
        } else {
            if (!token->stop_requested()) output_error = error;
            token->request_stop(StopReason::OutputError);
        }
    });
    reporter.log(QStringLiteral("[INFO] ") + APP_TITLE);
    reporter.stage(QStringLiteral("준비중"));

    // The conversion blocks while QGIS renders; it runs on its own thread so that the status line
    // keeps its elapsed time current.
    ConversionOutcome outcome;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread worker([&] {
        outcome = run_conversion(
            request, [&](const QString& line) { reporter.log(line); },
            [&](const QString& text) { reporter.stage(text); }, DEFAULT_TMP_DIR, control);
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    {
        std::unique_lock lock(done_mutex);
        while (!done_cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; })) {
            lock.unlock();
            reporter.tick();
            lock.lock();
        }
    }
    worker.join();
    reporter.finish();
    if (outcome.stopped) {
        const StopReason reason = control.stop->reason();
        const QString why =
            reason == StopReason::BrokenPipe    ? QStringLiteral("표준 출력이 닫혀(EPIPE)")
            : reason == StopReason::OutputError ? QStringLiteral("표준 출력에 쓸 수 없어(%1)")
                                                      .arg(QString::fromLocal8Bit(std::strerror(output_error)))
                                                : stop_reason_name(reason) + QStringLiteral(" 신호를 받아");
        put_line(s.err, QStringLiteral("rastrel: %1 실행을 중단했습니다. %2").arg(why, stopped_message()));
        status = static_cast<int>(reason);
        result.stopped = true;
        return result;
    }
    status = outcome.ok ? exit_code::OK : exit_code::FAILED;
    result.declined = outcome.declined;
    if (outcome.ok) {
        result.detail = QStringLiteral("%1 타일").arg(outcome.tiles);
        if (outcome.have_landing) result.detail += QStringLiteral(", ") + place_text(outcome.landing);
    } else {
        result.detail = outcome.declined ? not_started_text() : outcome.error;
    }
    return result;
}

// Several drawings, one after the other with the same options, each to its own package beside
// it; a summary at the end. A stop (a signal, a closed output) ends the batch: the rest is
// skipped, and the status is the stop's.
int convert_batch(const Parsed& parsed, const Streams& s, const QString& usage) {
    if (parsed.options.count(QStringLiteral("output")))
        return usage_error(s, QStringLiteral("--output은 DXF를 하나만 변환할 때 쓸 수 있습니다."), usage);
    const QStringList& drawings = parsed.positional;
    QStringList rows;
    int done = 0;
    int failed = 0;
    int stopped_status = 0;
    for (int i = 0; i < drawings.size(); ++i) {
        const QString name = QFileInfo(drawings.at(i)).fileName();
        if (stopped_status) {
            rows << QStringLiteral("  건너뜀: %1").arg(name);
            continue;
        }
        if (i > 0) put_line(s.out, QString());
        put_line(s.out, QStringLiteral("=== [%1/%2] %3 ===").arg(i + 1).arg(drawings.size()).arg(drawings.at(i)));
        std::fflush(s.out);
        const ConvertResult r = convert_one(parsed, drawings.at(i), s);
        if (r.stopped) {
            stopped_status = r.status;
            rows << QStringLiteral("  중단됨: %1").arg(name);
        } else if (r.status == exit_code::OK) {
            ++done;
            rows << QStringLiteral("  완료: %1 (%2)").arg(name, r.detail);
        } else if (r.declined) {
            ++failed;
            rows << QStringLiteral("  시작하지 않음: %1").arg(name);
        } else {
            ++failed;
            rows << QStringLiteral("  실패: %1 - %2").arg(name, r.detail);
        }
    }
    put_line(s.out, QString());
    put_line(s.out, QStringLiteral("=== 일괄 변환 결과: 도면 %1개 중 %2개 완료 ===").arg(drawings.size()).arg(done));
    for (const QString& row : rows) put_line(s.out, row);
    std::fflush(s.out);
    if (stopped_status) return stopped_status;
    return failed ? exit_code::FAILED : exit_code::OK;
}

// The highest zoom level in the file's tiles, read without writing; nothing when it cannot be
// read (the repair then reports why).
std::optional<int> highest_zoom(const QString& path) {
    try {
        if (!is_sqlite_file(path) || has_sidecars(path)) return std::nullopt;
        sql::Connection conn(path, SQLITE_OPEN_READONLY);
        if (!table_exists(conn, QStringLiteral("tiles"))) return std::nullopt;
        sql::Statement st(conn, "SELECT MAX(zoom_level) FROM tiles;");
        if (!st.step() || st.is_null(0)) return std::nullopt;
        return static_cast<int>(st.whole(0, "zoom_level"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int cmd_fix_metadata(const QStringList& args, const Streams& s) {
    int status = exit_code::OK;
    const auto parsed = parse_command(args, QStringLiteral("fix-metadata"), s, &status);
    if (!parsed) return status;
    if (parsed->positional.size() != 1)
        return usage_error(s, QStringLiteral("MBTiles 파일을 하나 지정하세요."), usage_text(QStringLiteral("fix-metadata")));
    const auto it = parsed->options.find(QStringLiteral("minzoom"));
    if (it == parsed->options.end())
        return usage_error(s, QStringLiteral("--minzoom 옵션이 필요합니다."), usage_text(QStringLiteral("fix-metadata")));
    const auto minz = read_zoom_text(it->second);
    if (!minz) return input_error(s, QStringLiteral("줌레벨은 숫자여야 합니다: %1").arg(it->second));
    if (std::trunc(*minz) < 0 || std::trunc(*minz) > MAX_ALLOWED_ZOOM)
        return input_error(s, QStringLiteral("--minzoom은 0~%1 사이여야 합니다: %2")
                                  .arg(MAX_ALLOWED_ZOOM)
                                  .arg(it->second.trimmed()));
    const int minzoom = clamp_zoom(*minz);
    const QString& path = parsed->positional.front();
    if (const std::optional<QString> why = unreadable_file(path)) return input_error(s, *why);
    // A lowest zoom above the file's highest would describe levels the file does not hold.
    if (const std::optional<int> maxzoom = highest_zoom(path); maxzoom && minzoom > *maxzoom)
        return input_error(s, QStringLiteral("--minzoom %1이(가) 파일의 최대 줌 %2보다 큽니다.")
                                  .arg(minzoom)
                                  .arg(*maxzoom));
    try {
        const Metadata md = fix_mbtiles_metadata_xyz_baselayer(path, minzoom);
        for (const auto& [name, value] : md) put_line(s.out, name + QLatin1Char('=') + value);
        return exit_code::OK;
    } catch (const std::exception& e) {
        return failure(s, e);
    }
}

int cmd_count_tiles(const QStringList& args, const Streams& s) {
    int status = exit_code::OK;
    const auto parsed = parse_command(args, QStringLiteral("count-tiles"), s, &status);
    if (!parsed) return status;
    if (parsed->positional.size() != 1)
        return usage_error(s, QStringLiteral("MBTiles 파일을 하나 지정하세요."), usage_text(QStringLiteral("count-tiles")));
    if (const std::optional<QString> why = unreadable_file(parsed->positional.front())) return input_error(s, *why);
    try {
        put_line(s.out, QString::number(count_tiles(parsed->positional.front())));
        return exit_code::OK;
    } catch (const std::exception& e) {
        return failure(s, e);
    }
}

int cmd_crs(const QStringList& args, const Streams& s) {
    int status = exit_code::OK;
    const auto parsed = parse_command(args, QStringLiteral("crs"), s, &status);
    if (!parsed) return status;
    if (!parsed->positional.isEmpty())
        return usage_error(s, QStringLiteral("crs 명령은 인수를 받지 않습니다."), usage_text(QStringLiteral("crs")));
    const QString def = default_crs_label();
    for (const CrsChoice& c : CRS_CHOICES)
        put_line(s.out, QStringLiteral("%1 %2  %3")
                            .arg(c.label == def ? QStringLiteral("*") : QStringLiteral(" "))
                            .arg(c.epsg, 5)
                            .arg(c.label));
    return exit_code::OK;
}

}  // namespace

int run(const QStringList& args, const Streams& s) {
    // The program's own options come before the command; everything from the command on is the
    // command's.
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    for (const OptionDef& o : program_option_defs()) parser.addOption(command_line_option(o));
    if (!parser.parse(QStringList{QStringLiteral("rastrel")} + args)) {
        const QString given = parser.unknownOptionNames().value(0);
        return usage_error(s, QStringLiteral("알 수 없는 명령: %1%2")
                                  .arg(given.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), given),
                           usage_text());
    }
    if (parser.isSet(HELP_OPTION.name)) {
        put(s.out, usage_text());
        return exit_code::OK;
    }
    if (parser.isSet(VERSION_OPTION.name)) {
        put_line(s.out, QStringLiteral("rastrel (%1) %2").arg(APP_TITLE, QString::fromLatin1(VERSION)));
        return exit_code::OK;
    }
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) return usage_error(s, QStringLiteral("명령을 지정하세요."), usage_text());
    const QString& command = words.front();
    const QStringList rest = words.mid(1);
    if (command == QLatin1String("help")) {
        put(s.out, usage_text());
        return exit_code::OK;
    }
    if (command == QLatin1String("convert")) return cmd_convert(rest, s);
    if (command == QLatin1String("fix-metadata")) return cmd_fix_metadata(rest, s);
    if (command == QLatin1String("count-tiles")) return cmd_count_tiles(rest, s);
    if (command == QLatin1String("crs")) return cmd_crs(rest, s);
    return usage_error(s, QStringLiteral("알 수 없는 명령: %1").arg(command), usage_text());
}

}  // namespace rastrel::cli
