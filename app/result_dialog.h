#pragma once
// What a finished conversion shows the user: the completion text with the output path, the tiles
// per zoom level, the duration, where the package landed (with the warning when that is outside
// Korea), a preview of the package, and a button that opens the package's folder.

#include "rastrel/conversion.h"
#include "rastrel/landing.h"
#include "rastrel/package_report.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QUrl;

namespace rastrel {

struct ConversionResult {
    QString out_path;
    std::int64_t tiles = 0;
    std::vector<ZoomTileCount> per_zoom;
    std::int64_t duration_ms = 0;
    bool have_centre = false;
    LonLat centre;
    QString warning;   // the log's "[WARN] " line; empty when the package landed in Korea
    QImage preview;    // null when it could not be built
    int preview_zoom = -1;
    QString preview_error;
    // Where the drawing landed (its own box, its nearest place) and the job's locator picture
    // (null when the job drew none).
    bool have_landing = false;
    Landing landing;
    QImage locator;
};

// The completion box's title: "완료", or "확인 필요" when the drawing landed outside the Korean
// peninsula and its waters.
QString result_title(const ConversionResult& result);

// Everything but the preview, from a successful outcome. Any thread.
ConversionResult result_of(const ConversionRequest& request, const ConversionOutcome& outcome);
// The above plus the preview stitched from the package. Any thread (QImage only); a preview that
// cannot be built leaves `preview_error` set and fails nothing.
ConversionResult result_with_preview(const ConversionRequest& request, const ConversionOutcome& outcome);

// The completion box's text: the five completion lines, then the output path, the tiles, the
// duration, the centre, the place and, when there is one, the warning (without its "[WARN] "
// marker).
QString result_text(const ConversionResult& result);

// The folder that holds the package, as a URL for the system's file manager.
QUrl package_folder_url(const QString& out_path);

// The completion box: modal, titled by result_title(), with the locator and the preview beside the
// text, "폴더 열기" and "확인".
class ResultDialog : public QDialog {
    Q_OBJECT
public:
    // `open_url` opens the folder; null: QDesktopServices.
    ResultDialog(const ConversionResult& result, QWidget* parent,
                 std::function<void(const QUrl&)> open_url = {});

private:
    void open_folder();

    QString out_path_;
    std::function<void(const QUrl&)> open_url_;
};

}  // namespace rastrel
