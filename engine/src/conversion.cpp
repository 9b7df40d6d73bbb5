#include "rastrel/conversion.h"

#include "rastrel/error.h"
#include "rastrel/text.h"

#include <QElapsedTimer>

#include <exception>

namespace rastrel {

namespace {
QString unknown_error_text() { return QStringLiteral("알 수 없는 오류"); }
}  // namespace

ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root,
                                 const RunControl& control) {
    ConversionOutcome outcome;
    const auto log_line = [&](const QString& line) {
        if (ulog) ulog(line);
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
        outcome.tiles = run_qgis_render(request, ulog, stage, tmp_root, control,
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
        // Where the package landed. It is complete and delivered at this point, so a report that
        // cannot be read is said in the log but fails nothing.
        try {
            outcome.report = read_package_report(request.out_xyz);
            outcome.have_report = true;
            log_line(centre_line(outcome.report.centre));
            if (!outcome.report.inside_area) {
                outcome.warning = landing_warning(request.crs_label, request.epsg, outcome.report.centre);
                log_line(outcome.warning);
            }
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[WARN] 결과 위치를 읽지 못했습니다: ") + error_message(e));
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
    outcome.stopped = control.stop && control.stop->stop_requested() && failure == stopped_message();
    outcome.duration_ms = clock.elapsed();
    try {
        // The raw text: the log pane itself drops the blank that an empty message leaves. A run
        // the user cancelled did not fail: its line says what happened instead.
        if (outcome.stopped && control.stop->reason() == StopReason::Cancelled)
            log_line(cancelled_log_line());
        else
            log_line(QStringLiteral("[FATAL] ") + failure);
    } catch (...) {
        // A failing log sink must not turn a reported failure into an escaping one.
    }
    return outcome;
}

}  // namespace rastrel
