#include "app.h"

#include "busy_state.h"
#include "conversion_runner.h"
#include "help.h"
#include "link_label.h"
#include "log_pane.h"
#include "result_dialog.h"
#include "window_settings.h"
#include "zoom_spin_box.h"

#include "rastrel/config.h"
#include "rastrel/paths.h"
#include "rastrel/request.h"
#include "rastrel/text.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <variant>

namespace rastrel {

namespace {
// The "All" filter of the file dialogs. Windows reads "*.*" as every file; elsewhere it would hide
// every name without a dot, among them the launcher on Linux, /usr/bin/python3.
QString all_files_filter() {
#ifdef _WIN32
    return QStringLiteral("All (*.*)");
#else
    return QStringLiteral("All (*)");
#endif
}

// The one local .dxf file (any letter case) of a drag, or an empty text.
QString dropped_dxf(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return QString();
    const QString path = urls.front().toLocalFile();
    if (!path.endsWith(QStringLiteral(".dxf"), Qt::CaseInsensitive)) return QString();
    return QDir::toNativeSeparators(path);
}
}  // namespace

App::App(AppOptions options) : QWidget(nullptr), options_(std::move(options)) {
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<StandardDialogs>();
    if (options_.app_dir.isEmpty()) options_.app_dir = get_app_dir();

    setWindowTitle(APP_TITLE);
    const WindowSize size = parse_win_size(WIN_SIZE);
    resize(size.width, size.height);
    setMinimumSize(860, 640);

    ui_ = MainForm::build(this, load_saved_launcher(options_.config_path));
    busy_ = new BusyState({ui_.status_label, ui_.elapsed_label, ui_.pbar, ui_.run_btn, ui_.cancel_btn},
                          options_.clock, this);
    runner_ = new ConversionRunner(this);

    connect(ui_.link_label, &LinkLabel::clicked, this, &App::open_home_page);
    connect(ui_.help_btn, &QPushButton::clicked, this, &App::show_help);
    connect(ui_.qgis_btn, &QPushButton::clicked, this, &App::pick_qgis);
    connect(ui_.dxf_btn, &QPushButton::clicked, this, &App::pick_dxf);
    connect(ui_.run_btn, &QPushButton::clicked, this, &App::run);
    connect(ui_.cancel_btn, &QPushButton::clicked, this, &App::cancel);
    connect(ui_.dxf_edit, &QLineEdit::textChanged, this, &App::follow_dxf);
    setAcceptDrops(true);
    connect(ui_.quit_btn, &QPushButton::clicked, this, &QWidget::close);

    // What the worker reports reaches the window in the order it was posted: the pane takes the
    // lines in time-sliced batches, and every other effect waits behind the lines before it.
    LogPane* pane = ui_.txt;
    connect(runner_, &ConversionRunner::log_line, pane, &LogPane::queue_line);
    connect(runner_, &ConversionRunner::stage_changed, this, [this, pane](const QString& stage) {
        pane->queue_call([this, stage] { busy_->set_stage(stage); });
    });
    connect(runner_, &ConversionRunner::succeeded, this, [this, pane](const ConversionResult& result) {
        pane->queue_call([this, result] { dialogs_->show_result(this, result); });
    });
    connect(runner_, &ConversionRunner::failed, this, [this, pane](const QString& message) {
        pane->queue_call([this, message] { dialogs_->show_error(this, QStringLiteral("실패"), message); });
    });
    connect(runner_, &ConversionRunner::size_question, this,
            [this, pane](const QString& text, std::shared_ptr<std::promise<bool>> answer) {
                pane->queue_call([this, text, answer] {
                    answer->set_value(dialogs_->ask_yes_no(this, QStringLiteral("확인"), text));
                });
            });
    connect(runner_, &ConversionRunner::ended, this, [this, pane] {
        pane->queue_call([this] { busy_->leave(); });
    });

    log(QStringLiteral("[INFO] ") + APP_TITLE);
}

App::~App() {
    // A running conversion is stopped first (its child and workspace go); the runner's worker
    // posts into the void from here on.
    delete runner_;
}

void App::log(const QString& text) { ui_.txt->append_line(text); }

void App::pick_qgis() {
    const QString path = dialogs_->open_file(this, QStringLiteral("python-qgis.bat 선택"),
                                             {QStringLiteral("BAT (*.bat)"), all_files_filter()},
                                             last_qgis_dir_);
    if (path.isEmpty()) return;
    last_qgis_dir_ = QFileInfo(path).absolutePath();
    // The file dialog answers with "/"; the field and the settings show the path as Windows
    // writes it (on Linux the path is unchanged).
    const QString shown = QDir::toNativeSeparators(path);
    ui_.qgis_edit->setText(shown);
    save_launcher(shown, options_.config_path);
}

void App::pick_dxf() {
    const QString path = dialogs_->open_file(this, QString(),
                                             {QStringLiteral("DXF (*.dxf)"), all_files_filter()},
                                             last_dxf_dir_);
    if (path.isEmpty()) return;
    set_dxf(QDir::toNativeSeparators(path));
}

void App::set_dxf(const QString& path) {
    last_dxf_dir_ = QFileInfo(path).absolutePath();
    ui_.dxf_edit->setText(path);
    follow_dxf(path);
}

void App::follow_dxf(const QString& text) {
    // The run reads the DXF field trimmed; its package goes where that DXF is, named after it, so
    // a drawing typed after an earlier choice never writes into the earlier drawing's package.
    const QString dxf = text.trimmed();
    ui_.out_edit->setText(dxf.isEmpty() ? QString() : derive_output_path(dxf, NATIVE_PATH_STYLE));
}

void App::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_dxf(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void App::dropEvent(QDropEvent* event) {
    const QString path = dropped_dxf(event->mimeData());
    if (path.isEmpty()) return;
    set_dxf(path);
    event->acceptProposedAction();
}

void App::cancel() {
    if (!busy_->is_busy()) return;
    ui_.cancel_btn->setEnabled(false);
    busy_->set_stage(QStringLiteral("취소 중..."));
    runner_->cancel();
}

void App::refuse_zoom_text() {
    const bool min_bad = !read_zoom_text(ui_.minz_spin->text_value()).has_value();
    ZoomSpinBox* field = min_bad ? ui_.minz_spin : ui_.maxz_spin;
    const QString typed = field->text_value();
    dialogs_->show_error(this, QStringLiteral("오류"),
                         QStringLiteral("%1 줌레벨에 0~%2 사이의 숫자를 입력하세요. (입력값: %3)")
                             .arg(min_bad ? QStringLiteral("최소(왼쪽)") : QStringLiteral("최대(오른쪽)"))
                             .arg(MAX_ALLOWED_ZOOM)
                             .arg(typed.trimmed().isEmpty() ? QStringLiteral("비어 있음")
                                                            : QLatin1Char('\'') + typed + QLatin1Char('\'')));
    field->setFocus();
}

void App::open_home_page() {
    const QUrl url(HOME_LINK_URL);
    if (options_.open_url)
        options_.open_url(url);
    else
        QDesktopServices::openUrl(url);  // a browser that does not start is not reported
}

void App::run() {
    if (busy_->is_busy()) return;

    std::variant<ConversionRequest, InputError> checked = check_request(ui_.request_form());
    if (const InputError* error = std::get_if<InputError>(&checked)) {
        if (error->kind == InputError::Kind::ZoomNotNumber)
            refuse_zoom_text();
        else
            dialogs_->show_error(this, QStringLiteral("오류"), error->message);
        return;
    }
    ConversionRequest request = std::get<ConversionRequest>(std::move(checked));
    ui_.set_zooms(request.minz, request.maxz);

    ui_.txt->clear();
    log(QStringLiteral("[INFO] ") + APP_TITLE);
    busy_->enter(QStringLiteral("준비중"));

    if (const std::optional<QString> message = runner_->start(std::move(request), options_.tmp_root)) {
        // No thread could be started: this conversion fails like any other, and the window
        // returns to idle instead of staying busy for ever.
        log(QStringLiteral("[FATAL] ") + *message);
        dialogs_->show_error(this, QStringLiteral("실패"), *message);
        busy_->leave();
    }
}

void App::show_help() {
    const QString path = QDir::toNativeSeparators(QDir(options_.app_dir).filePath(QStringLiteral("about.txt")));
    if (!QFileInfo(path).isFile()) {
        dialogs_->show_info(this, QStringLiteral("도움말"),
                            QStringLiteral("about.txt 파일이 없습니다.\n\n"
                                           "프로그램(.exe)과 같은 폴더에 about.txt를 만들어 넣어주세요.\n"
                                           "예) ") + path);
        return;
    }
    QString content;
    try {
        content = load_text_file_smart(path);
    } catch (const std::exception& e) {
        dialogs_->show_error(this, QStringLiteral("오류"),
                             QStringLiteral("about.txt 읽기 실패:\n") + QString::fromUtf8(e.what()));
        return;
    }
    auto* window = new HelpWindow(content, this);
    window->show();
}

}  // namespace rastrel
