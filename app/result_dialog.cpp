/*
 * Turns a conversion's request and outcome into a plain ConversionResult value, then words that
 * value and lays it out in a modal box. result_with_preview() builds on result_of() and adds
 * either the stitched picture or the reason it is missing; neither touches a widget. The
 * ResultDialog constructor reads the finished value through result_title() and result_text(), and
 * turns its QImages into QPixmaps there, since pixmaps belong to the UI thread. Afterwards the
 * dialog keeps only the output path and the opener callback, which the folder button needs later.
 */
#include "result_dialog.h"

#include "preview.h"
#include "window_settings.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace rastrel {

ConversionResult result_of(const ConversionRequest& request, const ConversionOutcome& outcome) {
    ConversionResult r;
    r.out_path = request.out_xyz;
    r.tiles = outcome.tiles;
    r.duration_ms = outcome.duration_ms;
    if (outcome.have_report) {
        r.per_zoom = outcome.report.per_zoom;
        r.have_centre = true;
        r.centre = outcome.report.centre;
    }
    // This block has to follow the report's: when the outcome carries both, the landing's centre
    // replaces the report's, so the centre line and the place line describe the same spot.
    if (outcome.have_landing) {
        r.have_landing = true;
        r.landing = outcome.landing;
        r.have_centre = true;
        r.centre = outcome.landing.centre;
    }
    r.warning = outcome.warning;
    // Bytes that do not decode as PNG give a null image, which the dialog treats like a job that
    // drew no locator.
    if (!outcome.locator_png.isEmpty()) r.locator = QImage::fromData(outcome.locator_png, "PNG");
    return r;
}

QString result_title(const ConversionResult& result) {
    // A result without a landing counts as complete; only a known landing outside the area changes
    // the title.
    return result.have_landing && !result.landing.inside ? QStringLiteral("확인 필요") : QStringLiteral("완료");
}

ConversionResult result_with_preview(const ConversionRequest& request, const ConversionOutcome& outcome) {
    ConversionResult r = result_of(request, outcome);
    // The package already exists at this point, so a failed preview becomes text instead of an
    // exception. The image then stays null and the zoom stays -1.
    try {
        Preview preview = build_preview(request.out_xyz);
        r.preview = std::move(preview.image);
        r.preview_zoom = preview.zoom;
    } catch (const std::exception& e) {
        r.preview_error = QString::fromUtf8(e.what());
    }
    return r;
}

QString result_text(const ConversionResult& r) {
    // The empty second entry becomes a blank line between the completion text and the details once
    // the list is joined.
    QStringList lines{completion_message(), QString()};
    lines << QStringLiteral("출력 파일: ") + r.out_path;
    QString tiles = QStringLiteral("타일 수: %1").arg(r.tiles);
    if (!r.per_zoom.empty()) tiles += QStringLiteral(" (") + per_zoom_text(r.per_zoom) + QLatin1Char(')');
    lines << tiles;
    lines << QStringLiteral("소요 시간: ") + duration_text(r.duration_ms);
    if (r.have_centre) lines << QStringLiteral("중심 위치: ") + lonlat_text(r.centre);
    if (r.have_landing) lines << QStringLiteral("위치: ") + place_text(r.landing);
    if (!r.warning.isEmpty()) {
        QString warning = r.warning;
        // The marker is seven characters long, counting the space after the bracket.
        if (warning.startsWith(QStringLiteral("[WARN] "))) warning.remove(0, 7);
        lines << QString() << QStringLiteral("⚠ ") + warning;
    }
    return lines.join(QLatin1Char('\n'));
}

QUrl package_folder_url(const QString& out_path) {
    // The file name is dropped, so "/data/a.mbtiles" gives the URL of "/data"; a relative path is
    // resolved against the current directory.
    return QUrl::fromLocalFile(QFileInfo(out_path).absolutePath());
}

ResultDialog::ResultDialog(const ConversionResult& result, QWidget* parent,
                           std::function<void(const QUrl&)> open_url)
    : QDialog(parent), out_path_(result.out_path), open_url_(std::move(open_url)) {
    setObjectName(QStringLiteral("result_dialog"));
    setWindowTitle(result_title(result));
    setModal(true);

    auto* root = new QVBoxLayout(this);
    // Never smaller than what it holds (the wrapped text and the pictures).
    root->setSizeConstraint(QLayout::SetMinimumSize);
    auto* body = new QHBoxLayout;
    root->addLayout(body, 1);

    auto* text = new QLabel(result_text(result), this);
    text->setObjectName(QStringLiteral("result_text"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setMinimumWidth(300);
    text->setMaximumWidth(420);
    // The text with the locator under it: where the drawing landed, beside what it looks like.
    auto* column = new QVBoxLayout;
    column->addWidget(text, 0);
    if (!result.locator.isNull()) {
        auto* locator = new QLabel(this);
        locator->setObjectName(QStringLiteral("result_locator"));
        locator->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // At most 240 pixels high, so that the box fits a small screen with the preview beside it.
        const QImage shown = result.locator.height() > 240
                                 ? result.locator.scaledToHeight(240, Qt::SmoothTransformation)
                                 : result.locator;
        locator->setPixmap(QPixmap::fromImage(shown));
        locator->setToolTip(result.have_landing ? place_text(result.landing) : QString());
        column->addSpacing(8);
        column->addWidget(locator, 0, Qt::AlignLeft | Qt::AlignTop);
    }
    // The stretch takes the spare height, which keeps the text and the locator together at the
    // top.
    column->addStretch(1);
    body->addLayout(column, 1);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("result_preview"));
    picture->setAlignment(Qt::AlignCenter);
    if (!result.preview.isNull()) {
        picture->setPixmap(QPixmap::fromImage(result.preview));
        picture->setToolTip(QStringLiteral("미리보기 (줌 %1)").arg(result.preview_zoom));
    } else {
        picture->setText(QStringLiteral("미리보기를 만들 수 없습니다.\n") + result.preview_error);
        picture->setWordWrap(true);
    }
    body->addWidget(picture, 0, Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // ActionRole neither accepts nor rejects the dialog, so opening the folder leaves the box on
    // screen.
    auto* folder = buttons->addButton(QStringLiteral("폴더 열기"), QDialogButtonBox::ActionRole);
    folder->setObjectName(QStringLiteral("open_folder_btn"));
    connect(folder, &QPushButton::clicked, this, &ResultDialog::open_folder);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    root->addWidget(buttons);
}

void ResultDialog::open_folder() {
    const QUrl url = package_folder_url(out_path_);
    // An empty std::function tests false, which selects the desktop's own handler.
    if (open_url_)
        open_url_(url);
    else
        QDesktopServices::openUrl(url);  // a file manager that does not start is not reported
}

}  // namespace rastrel
