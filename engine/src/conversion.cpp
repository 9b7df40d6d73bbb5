#include "rastrel/conversion.h"

#include "rastrel/error.h"
#include "rastrel/job_lines.h"
#include "rastrel/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <optional>

namespace rastrel {

namespace {
QString unknown_error_text() { return QStringLiteral("알 수 없는 오류"); }

// The locator picture the job announced, when it is a PNG file of a render workspace under
// `tmp_root` and not too large; empty otherwise. The workspace goes with the run, so the picture
// is read while the job still runs.
QByteArray read_locator(const QString& announced, const QString& tmp_root) {
    const QFileInfo file(announced.trimmed());
    if (!file.isAbsolute() || !file.isFile() || file.size() > MAX_LOCATOR_BYTES) return {};
    const QString root = QFileInfo(tmp_root).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty()) return {};
#ifdef _WIN32
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (!real.startsWith(QDir(root).filePath(QStringLiteral("orvanta_qgis_")), cs)) return {};
    QFile in(real);
    if (!in.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = in.read(MAX_LOCATOR_BYTES + 1);
    if (bytes.size() > MAX_LOCATOR_BYTES || !bytes.startsWith("\x89PNG\r\n\x1a\n")) return {};
    return bytes;
}
}  // namespace

QString not_started_text() { return QStringLiteral("작업을 시작하지 않았습니다."); }

ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root,
                                 const RunControl& control) {
    return run_conversion(request, ulog, stage, tmp_root, control, RunObserver{});
}

ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root,
                                 const RunControl& control, const RunObserver& observer) {
    ConversionOutcome outcome;
    const auto log_line = [&](const QString& line) {
        if (ulog) ulog(line);
    };
    // The job's lines pass through here on their way to the log: its box, its estimate, its
    // progress and its locator are taken from them as they come. Once the run was refused for
    // its size, the job's own report of that refusal (and Python's traceback) is left out: the
    // host says what happened itself.
    bool refused = false;
    std::int64_t total_tiles = 0;
    const auto child_line = [&](const QString& line) {
        if (refused) return;
        log_line(line);
        if (line.startsWith(job_lines::EXTENT.trimmed())) {
            if (const std::optional<LonLatBox> box = parse_extent_line(line)) {
                outcome.landing = landing_of(*box);
                outcome.have_landing = outcome.landing_from_box = true;
                if (observer.landing) observer.landing(outcome.landing);
            }
        } else if (line.startsWith(job_lines::EST_TOTAL.trimmed())) {
            bool ok = false;
            const qlonglong n = line.mid(job_lines::EST_TOTAL.trimmed().size()).trimmed().toLongLong(&ok);
            if (ok && n >= 0) total_tiles = n;
        } else if (line.startsWith(job_lines::PROGRESS) && line.endsWith(QLatin1Char('%'))) {
            const qsizetype from = job_lines::PROGRESS.size();
            bool ok = false;
            const int percent = line.mid(from, line.size() - from - 1).trimmed().toInt(&ok);
            if (ok && percent >= 0 && percent <= 100 && observer.progress) observer.progress(percent, total_tiles);
        } else if (line.startsWith(job_lines::LOCATOR.trimmed())) {
            const QByteArray png = read_locator(line.mid(job_lines::LOCATOR.trimmed().size()), tmp_root);
            if (!png.isEmpty()) {
                outcome.locator_png = png;
                if (observer.locator) observer.locator(png);
            }
        }
    };
    RunControl inner = control;
    inner.confirm_size = [&](const SizeEstimate& estimate) {
        const SizeAnswer answer = control.confirm_size ? control.confirm_size(estimate) : SizeAnswer::Refuse;
        if (answer == SizeAnswer::Refuse) refused = true;
        return answer;
    };
    inner.confirm_landing = [&](const LandingCheck& check) {
        const bool accepted = control.confirm_landing && control.confirm_landing(check);
        if (!accepted) refused = true;
        return accepted;
    };
    const auto show_stage = [&](const QString& text) {
        if (stage) stage(text);
    };
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        log_line(QStringLiteral("=== 작업 시작 ==="));
        log_line(QStringLiteral("INPUT DXF: ") + request.dxf_path);
        log_line(QStringLiteral("OUTPUT: ") + request.out_xyz);
        log_line(QStringLiteral("CRS 선택: ") + request.crs_label);
        log_line(QStringLiteral("CRS EPSG 코드(프로그램이 사용): EPSG:") + QString::number(request.epsg));
        log_line(QStringLiteral("EPSG:%1  ZOOM:%2~%3  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz")
                     .arg(request.epsg)
                     .arg(request.minz)
                     .arg(request.maxz));
        log_line(QStringLiteral("BG:") + DEFAULT_BG_COLOR + QStringLiteral("  EXTENT_MARGIN:") +
                 float_text(DEFAULT_MARGIN_MINUTES) + QStringLiteral("분"));
        log_line(QString());

        show_stage(QStringLiteral("QGIS JPG MBTiles 생성 중..."));
        outcome.tiles = run_qgis_render(request, child_line, stage, tmp_root, inner,
                                         [&](const QString& staged) {
                                             show_stage(QStringLiteral("metadata 보정 중..."));
                                             outcome.metadata = fix_staged_metadata(
                                                 staged, request.out_xyz, request.minz);
                                         });

        log_line(QStringLiteral("[AUTO FIX] metadata updated."));
        log_line(QStringLiteral("  - tiles: ") + QString::number(outcome.tiles));
        log_line(QStringLiteral("  - type/scheme/format: ") +
                 metadata_value(outcome.metadata, QStringLiteral("type")) + QLatin1Char('/') +
                 metadata_value(outcome.metadata, QStringLiteral("scheme")) + QLatin1Char('/') +
                 metadata_value(outcome.metadata, QStringLiteral("format")));
        // Where the drawing landed: from its own box as the job reported it. The package's
        // bounds cover whole tiles of the lowest zoom level (a zoom-6 tile is hundreds of
        // kilometres wide), so they only stand in when the job reported no box. The package is
        // complete and delivered at this point, so a report that cannot be read is said in the
        // log but fails nothing.
        try {
            outcome.report = read_package_report(request.out_xyz);
            outcome.have_report = true;
        } catch (const std::exception& e) {
            if (!outcome.have_landing)
                log_line(QStringLiteral("[WARN] 결과 위치를 읽지 못했습니다: ") + error_message(e));
        }
        if (!outcome.have_landing && outcome.have_report) {
            outcome.landing = landing_of_centre(outcome.report.centre);
            outcome.have_landing = true;
        }
        if (outcome.have_landing) {
            if (outcome.have_report) {
                outcome.report.centre = outcome.landing.centre;
                outcome.report.inside_area = outcome.landing.inside;
            }
            log_line(centre_line(outcome.landing.centre));
            log_line(place_line(outcome.landing));
            if (!outcome.landing.inside) {
                outcome.warning = landing_warning_for(request.crs_label, request.epsg, outcome.landing);
                log_line(outcome.warning);
            }
        }
        show_stage(QStringLiteral("완료"));
        log_line(QStringLiteral("=== 완료 ==="));
        outcome.ok = true;
        outcome.duration_ms = clock.elapsed();
        return outcome;
    } catch (const std::exception& e) {
        failure = error_message(e);
    } catch (...) {
        failure = unknown_error_text();
    }
    outcome.ok = false;
    outcome.error = failure;
    // A stop asked for while a question was open ends the run as a stop, not a refusal.
    outcome.stopped = control.stop && control.stop->stop_requested() &&
                      (failure == stopped_message() || refused);
    outcome.declined = refused && !outcome.stopped;
    outcome.duration_ms = clock.elapsed();
    try {
        // The raw text: the log pane itself drops the blank that an empty message leaves. A run
        // the user cancelled did not fail: its line says what happened instead; nor did one that
        // was not started for its size.
        if (outcome.stopped && control.stop->reason() == StopReason::Cancelled) {
            log_line(cancelled_log_line());
        } else if (outcome.declined) {
            log_line(QStringLiteral("[INFO] ") + failure);
            log_line(QStringLiteral("[INFO] ") + not_started_text());
        } else {
            log_line(QStringLiteral("[FATAL] ") + failure);
        }
    } catch (...) {
        // A failing log sink must not turn a reported failure into an escaping one.
    }
    return outcome;
}

}  // namespace rastrel
