#include "cli.h"

#include "status_reporter.h"

#include "rastrel/config.h"
#include "rastrel/conversion.h"
#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/metadata.h"
#include "rastrel/paths.h"
#include "rastrel/request.h"
#include "rastrel/settings.h"
#include "rastrel/text.h"
#include "rastrel/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace rastrel::cli {

namespace {

const QString kMainUsage = QStringLiteral(
    "사용법: rastrel <명령> [옵션]\n"
    "\n"
    "DXF 도면을 ZR-9용 MBTiles(JPG, XYZ, baselayer)로 변환합니다. QGIS 3이 설치되어 있어야 합니다.\n"
    "\n"
    "명령:\n"
    "  convert DXF          DXF를 MBTiles로 변환\n"
    "  fix-metadata MBTILES MBTiles의 metadata 테이블을 ZR-9 형식으로 다시 작성\n"
    "  count-tiles MBTILES  MBTiles의 타일 수 출력\n"
    "  crs                  선택할 수 있는 좌표계(EPSG) 목록\n"
    "\n"
    "  --help               이 도움말\n"
    "  --version            버전\n"
    "\n"
    "명령별 도움말: rastrel <명령> --help\n");

const QString kConvertUsage = QStringLiteral(
    "사용법: rastrel convert DXF [--epsg CODE] [--minzoom N] [--maxzoom N]\n"
    "                            [--qgis-python PATH] [--output PATH]\n"
    "\n"
    "  --epsg CODE          DXF 좌표계의 EPSG 코드 (기본 %2, 목록: rastrel crs)\n"
    "  --minzoom N          최소 줌레벨 (기본 6, 0~19로 맞춤)\n"
    "  --maxzoom N          최대 줌레벨 (기본 18, 0~19로 맞춤)\n"
    "  --qgis-python PATH   QGIS Python 실행 파일 (기본: 창에서 저장한 경로, 없으면 %1)\n"
    "  --output PATH        출력 MBTiles (기본: DXF와 같은 폴더, 같은 이름, .mbtiles)\n"
    "\n"
    "표준 출력에는 창의 로그와 같은 줄이, 표준 오류에는 진행 상태가 나옵니다.\n"
    "종료 코드: 0 성공, 1 변환 실패, 2 잘못된 사용이나 입력.\n");

const QString kFixUsage = QStringLiteral(
    "사용법: rastrel fix-metadata MBTILES --minzoom N\n"
    "\n"
    "metadata 테이블을 9개 행(name, format, minzoom, maxzoom, bounds, type, version, scheme,\n"
    "description)으로 바꾸고 name=value 형식으로 출력합니다. 종료 코드: 0 성공, 1 실패, 2 잘못된 사용.\n");

const QString kCountUsage = QStringLiteral(
    "사용법: rastrel count-tiles MBTILES\n"
    "\n"
    "tiles 테이블의 행 수를 출력합니다. SQLite 파일이 아니거나 tiles 테이블이 없으면 0입니다.\n");

const QString kCrsUsage = QStringLiteral(
    "사용법: rastrel crs\n"
    "\n"
    "선택할 수 있는 11개 좌표계를 EPSG 코드와 함께 출력합니다. * 표시가 기본값입니다.\n");

// A command's options (by name, without the dashes) and positional arguments.
struct Parsed {
    QStringList positional;
    std::map<QString, QString> options;
    bool help = false;
};

// Parses `args` against the allowed value options; the error text names the offending argument.
std::optional<Parsed> parse(const QStringList& args, const QStringList& value_options, QString* error) {
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(help);
    for (const QString& name : value_options) parser.addOption(QCommandLineOption(name, QString(), name));
    if (!parser.parse(QStringList{QStringLiteral("rastrel")} + args)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().front();
            *error = QStringLiteral("알 수 없는 옵션: %1%2").arg(name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), name);
            return std::nullopt;
        }
        // A value option at the very end, without its value.
        const QString last = args.isEmpty() ? QString() : args.back();
        for (const QString& name : value_options) {
            if (last == QStringLiteral("--") + name) {
                *error = QStringLiteral("%1 옵션에 값이 없습니다.").arg(last);
                return std::nullopt;
            }
        }
        *error = QStringLiteral("잘못된 인수입니다: %1").arg(parser.errorText());
        return std::nullopt;
    }
    Parsed parsed;
    parsed.help = parser.isSet(help);
    parsed.positional = parser.positionalArguments();
    for (const QString& name : value_options)
        if (parser.isSet(name)) parsed.options[name] = parser.value(name);
    return parsed;
}

int usage_error(const Streams& s, const QString& message, const QString& usage) {
    put_line(s.err, QStringLiteral("rastrel: ") + message);
    put(s.err, QLatin1Char('\n') + usage);
    std::fflush(s.err);
    return kUsage;
}

// Parses a command's arguments. Returns nothing when the command is already answered: a usage
// error (status 2) or --help (status 0), with `status` set.
std::optional<Parsed> parse_command(const QStringList& args, const QStringList& value_options,
                                    const QString& usage, const Streams& s, int* status) {
    QString error;
    auto parsed = parse(args, value_options, &error);
    if (!parsed) {
        *status = usage_error(s, error, usage);
        return std::nullopt;
    }
    if (parsed->help) {
        put(s.out, usage);
        *status = kOk;
        return std::nullopt;
    }
    return parsed;
}

// A command that failed on the way: the error's message after "[FATAL] ", status 1.
int failure(const Streams& s, const std::exception& e) {
    put_line(s.err, QStringLiteral("[FATAL] ") + error_message(e));
    return kFailed;
}

int input_error(const Streams& s, const QString& message) {
    put_line(s.err, QStringLiteral("rastrel: ") + message);
    return kUsage;
}

int cmd_convert(const QStringList& args, const Streams& s) {
    int status = kOk;
    const QString usage = kConvertUsage.arg(DEFAULT_QGIS_PY).arg(DEFAULT_EPSG);
    const auto parsed = parse_command(args,
                                      {QStringLiteral("epsg"), QStringLiteral("minzoom"),
                                       QStringLiteral("maxzoom"), QStringLiteral("qgis-python"),
                                       QStringLiteral("output")},
                                      usage, s, &status);
    if (!parsed) return status;
    if (parsed->positional.size() != 1)
        return usage_error(s, QStringLiteral("변환할 DXF 파일을 하나 지정하세요."), usage);
    const auto opt = [&](const char* name, const QString& fallback) {
        const auto it = parsed->options.find(QString::fromLatin1(name));
        return it == parsed->options.end() ? fallback : it->second;
    };

    // Relative paths name files of the working folder; the DXF and an output given on the
    // command line are made absolute, as the window's file dialog gives them, so that job.json
    // names real places.
    const auto absolute = [](const QString& path) {
        const QString trimmed = path.trimmed();
        return trimmed.isEmpty() ? trimmed : QDir::toNativeSeparators(QFileInfo(trimmed).absoluteFilePath());
    };
    RequestForm form;
    form.epsg = opt("epsg", QString::number(DEFAULT_EPSG));
    form.qgis_python = opt("qgis-python", load_saved_launcher());
    form.dxf_path = absolute(parsed->positional.front());
    const QString out = opt("output", QString()).trimmed();
    form.out_xyz = out.isEmpty() ? derive_output_path(form.dxf_path, NATIVE_PATH_STYLE) : absolute(out);
    form.minz = opt("minzoom", QString::number(DEFAULT_MINZ));
    form.maxz = opt("maxzoom", QString::number(DEFAULT_MAXZ));
    std::variant<ConversionRequest, InputError> checked = check_request(form);
    if (const InputError* error = std::get_if<InputError>(&checked)) return input_error(s, error->message);
    const ConversionRequest request = std::get<ConversionRequest>(std::move(checked));

    StatusReporter reporter(s);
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
            [&](const QString& text) { reporter.stage(text); });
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
    return outcome.ok ? kOk : kFailed;
}

int cmd_fix_metadata(const QStringList& args, const Streams& s) {
    int status = kOk;
    const auto parsed = parse_command(args, {QStringLiteral("minzoom")}, kFixUsage, s, &status);
    if (!parsed) return status;
    if (parsed->positional.size() != 1)
        return usage_error(s, QStringLiteral("MBTiles 파일을 하나 지정하세요."), kFixUsage);
    const auto it = parsed->options.find(QStringLiteral("minzoom"));
    if (it == parsed->options.end())
        return usage_error(s, QStringLiteral("--minzoom 옵션이 필요합니다."), kFixUsage);
    const auto minz = read_zoom_text(it->second);
    if (!minz) return input_error(s, QStringLiteral("줌레벨은 숫자여야 합니다: %1").arg(it->second));
    try {
        const Metadata md =
            fix_mbtiles_metadata_xyz_baselayer(parsed->positional.front(), clamp_zoom(*minz));
        for (const auto& [name, value] : md) put_line(s.out, name + QLatin1Char('=') + value);
        return kOk;
    } catch (const std::exception& e) {
        return failure(s, e);
    }
}

int cmd_count_tiles(const QStringList& args, const Streams& s) {
    int status = kOk;
    const auto parsed = parse_command(args, {}, kCountUsage, s, &status);
    if (!parsed) return status;
    if (parsed->positional.size() != 1)
        return usage_error(s, QStringLiteral("MBTiles 파일을 하나 지정하세요."), kCountUsage);
    try {
        put_line(s.out, QString::number(count_tiles(parsed->positional.front())));
        return kOk;
    } catch (const std::exception& e) {
        return failure(s, e);
    }
}

int cmd_crs(const QStringList& args, const Streams& s) {
    int status = kOk;
    const auto parsed = parse_command(args, {}, kCrsUsage, s, &status);
    if (!parsed) return status;
    if (!parsed->positional.isEmpty())
        return usage_error(s, QStringLiteral("crs 명령은 인수를 받지 않습니다."), kCrsUsage);
    const QString def = default_crs_label();
    for (const CrsChoice& c : CRS_CHOICES)
        put_line(s.out, QStringLiteral("%1 %2  %3")
                            .arg(c.label == def ? QStringLiteral("*") : QStringLiteral(" "))
                            .arg(c.epsg, 5)
                            .arg(c.label));
    return kOk;
}

}  // namespace

int run(const QStringList& args, const Streams& s) {
    // The program's own options come before the command; everything from the command on is the
    // command's.
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    if (!parser.parse(QStringList{QStringLiteral("rastrel")} + args)) {
        const QString given = parser.unknownOptionNames().value(0);
        return usage_error(s, QStringLiteral("알 수 없는 명령: %1%2")
                                  .arg(given.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), given),
                           kMainUsage);
    }
    if (parser.isSet(help)) {
        put(s.out, kMainUsage);
        return kOk;
    }
    if (parser.isSet(version)) {
        put_line(s.out, QStringLiteral("rastrel (%1) %2").arg(APP_TITLE, QString::fromLatin1(VERSION)));
        return kOk;
    }
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) return usage_error(s, QStringLiteral("명령을 지정하세요."), kMainUsage);
    const QString& command = words.front();
    const QStringList rest = words.mid(1);
    if (command == QLatin1String("help")) {
        put(s.out, kMainUsage);
        return kOk;
    }
    if (command == QLatin1String("convert")) return cmd_convert(rest, s);
    if (command == QLatin1String("fix-metadata")) return cmd_fix_metadata(rest, s);
    if (command == QLatin1String("count-tiles")) return cmd_count_tiles(rest, s);
    if (command == QLatin1String("crs")) return cmd_crs(rest, s);
    return usage_error(s, QStringLiteral("알 수 없는 명령: %1").arg(command), kMainUsage);
}

}  // namespace rastrel::cli
