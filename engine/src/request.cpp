#include "rastrel/request.h"

#include "rastrel/output_check.h"
#include "rastrel/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace rastrel {

namespace {
QString valid_codes_text() {
    QStringList codes;
    for (const CrsChoice& c : CRS_CHOICES) codes << QString::number(c.epsg);
    return codes.join(QStringLiteral(", "));
}

InputError refuse(InputError::Kind kind, const QString& message) { return {kind, message}; }

// The path as typed when something stands there; else without its leading and trailing blanks
// (a name that really starts with a blank is never traded for another file).
QString as_typed_or_trimmed(const QString& path) {
    if (!path.isEmpty() && path != path.trimmed() && QFileInfo::exists(path)) return path;
    return path.trimmed();
}
}  // namespace

QString resolve_typed_path(const QString& path) { return as_typed_or_trimmed(path); }

std::optional<QString> dxf_content_problem(const QString& dxf_path) {
    const QString shown = QDir::toNativeSeparators(dxf_path);
    QFile file(dxf_path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("DXF 파일을 읽을 수 없습니다(%1): '%2'").arg(file.errorString(), shown);
    const QByteArray head = file.read(32);
    if (head.isEmpty())
        return QStringLiteral("DXF 파일이 비어 있습니다(0바이트). 도면을 다시 저장하거나 다른 파일을 선택하세요: '%1'").arg(shown);
    // A DWG opens with its version, "AC1015" (2000) to "AC1032" (2018).
    if (head.startsWith("AC10")) {
        const QString version = QString::fromLatin1(head.left(6));
        return QStringLiteral("DXF가 아니라 DWG 파일입니다(%1). CAD 프로그램에서 DXF로 저장한 뒤 변환하세요: '%2'")
            .arg(version, shown);
    }
    // The job's own words for it (job_messages.DXF_BINARY), said before QGIS starts.
    if (head.startsWith("AutoCAD Binary DXF"))
        return QStringLiteral("바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 ASCII DXF로 다시 저장한 뒤 변환하세요: ") +
               shown;
    return std::nullopt;
}

std::variant<ConversionRequest, InputError> check_request(const RequestForm& form) {
    using Kind = InputError::Kind;

    const QString epsg_text = form.epsg.trimmed();
    bool epsg_ok = false;
    const int epsg = epsg_text.toInt(&epsg_ok);
    const CrsChoice* choice = epsg_ok ? find_crs_choice(epsg) : nullptr;
    if (!choice)
        return refuse(Kind::Epsg, QStringLiteral("지원하지 않는 EPSG 코드입니다: %1\n사용할 수 있는 코드: %2")
                                      .arg(epsg_text, valid_codes_text()));

    const QString launcher = as_typed_or_trimmed(form.qgis_python);
    if (launcher.isEmpty() || !QFileInfo(launcher).isFile())
        return refuse(Kind::Launcher, launcher_invalid_message());

    const QString dxf = as_typed_or_trimmed(form.dxf_path);
    if (dxf.isEmpty()) return refuse(Kind::Dxf, QStringLiteral("DXF 파일을 선택하세요."));
    const QFileInfo dxf_info(dxf);
    if (!dxf_info.exists())
        return refuse(Kind::Dxf, QStringLiteral("DXF 파일을 찾을 수 없습니다: '%1'").arg(QDir::toNativeSeparators(dxf)));
    if (!dxf_info.isFile())
        return refuse(Kind::Dxf, QStringLiteral("DXF 경로가 일반 파일이 아닙니다(폴더, 장치 등): '%1'")
                                     .arg(QDir::toNativeSeparators(dxf)));
    if (const std::optional<QString> problem = dxf_content_problem(dxf)) return refuse(Kind::DxfContent, *problem);

    const QString out = as_typed_or_trimmed(form.out_xyz);
    if (out.isEmpty())
        return refuse(Kind::Output,
                      QStringLiteral("출력 경로를 만들 수 없습니다. DXF를 다시 선택해주세요."));
    // Before QGIS starts: a path a package can really go to, and not the drawing itself.
    if (const std::optional<OutputRefusal> refusal = check_output_path(dxf, out, launcher))
        return refuse(Kind::OutputPath, refusal->message);

    const std::optional<double> min_read = read_zoom_text(form.minz);
    if (!min_read)
        return refuse(Kind::ZoomNotNumber, QStringLiteral("줌레벨은 숫자여야 합니다: %1").arg(form.minz));
    const std::optional<double> max_read = read_zoom_text(form.maxz);
    if (!max_read)
        return refuse(Kind::ZoomNotNumber, QStringLiteral("줌레벨은 숫자여야 합니다: %1").arg(form.maxz));
    const int minz = clamp_zoom(*min_read);
    const int maxz = clamp_zoom(*max_read);
    if (minz > maxz)
        return refuse(Kind::ZoomOrder, QStringLiteral("min zoom은 max zoom보다 클 수 없습니다."));
    // Last, so that the question it may raise comes only for an otherwise sound request: a file
    // that is not a package is never replaced without the user's word.
    if (!form.replace_other)
        if (const std::optional<QString> what = foreign_output_file(out))
            return refuse(Kind::OutputNotPackage, foreign_output_message(out, *what));

    ConversionRequest request;
    request.qgis_python = QDir::toNativeSeparators(QFileInfo(launcher).absoluteFilePath());
    request.dxf_path = dxf;
    request.out_xyz = out;
    request.crs_label = choice->label;
    request.epsg = choice->epsg;
    request.minz = minz;
    request.maxz = maxz;
    return request;
}

}  // namespace rastrel
