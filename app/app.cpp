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
#include "rastrel/conversion.h"
#include "rastrel/landing.h"
#include "rastrel/package_report.h"
#include "rastrel/paths.h"
#include "rastrel/request.h"
#include "rastrel/text.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <thread>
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

// The local .dxf files (any letter case) of a drag, in its order; anything else in it is left out.
QStringList dropped_dxfs(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QStringLiteral(".dxf"), Qt::CaseInsensitive)) paths << QDir::toNativeSeparators(path);
    }
    return paths;
}

// The locator picture's height in the window, beside the status line and the bar.
constexpr int LOCATOR_HEIGHT = 96;

// The text of the drawing field for a batch.
const QString BATCH_SEPARATOR = QStringLiteral("; ");

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }
}  // namespace

App::App(AppOptions options) : QWidget(nullptr), options_(std::move(options)) {
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<StandardDialogs>();
    if (options_.app_dir.isEmpty()) options_.app_dir = get_app_dir();

    setWindowTitle(APP_TITLE);
    const WindowSize size = parse_win_size(WIN_SIZE);
    resize(size.width, size.height);
    setMinimumSize(860, 640);

    const SavedSettings saved = load_settings(options_.config_path);
    ui_ = MainForm::build(this, saved.qgis_python);
    if (saved.epsg) ui_.crs_combo->setCurrentIndex(ui_.crs_combo->findData(*saved.epsg));
    if (saved.minz && saved.maxz) ui_.set_zooms(*saved.minz, *saved.maxz);
    if (QFileInfo(saved.dxf_dir).isDir()) last_dxf_dir_ = saved.dxf_dir;
    if (QFileInfo(saved.qgis_dir).isDir()) last_qgis_dir_ = saved.qgis_dir;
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
    // Typing in the drawing field ends a batch choice: what is typed is the one drawing.
    connect(ui_.dxf_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (dxf_list_.isEmpty()) return;
        dxf_list_.clear();
        follow_dxf(text);
    });
    setAcceptDrops(true);
    connect(ui_.quit_btn, &QPushButton::clicked, this, &QWidget::close);

    // What the worker reports reaches the window in the order it was posted: the pane takes the
    // lines in time-sliced batches, and every other effect waits behind the lines before it.
    LogPane* pane = ui_.txt;
    connect(runner_, &ConversionRunner::log_line, pane, &LogPane::queue_line);
    connect(runner_, &ConversionRunner::stage_changed, this, [this, pane](const QString& stage) {
        pane->queue_call([this, stage] { busy_->set_stage(stage); });
    });
    // The counter stops when the outcome is in, before its box comes up.
    connect(runner_, &ConversionRunner::succeeded, this, [this, pane](const ConversionResult& result) {
        pane->queue_call([this, result] {
            busy_->freeze();
            if (!batch_.empty()) {
                BatchEntry& entry = batch_[batch_index_];
                entry.state = BatchEntry::State::Done;
                entry.detail = QStringLiteral("%1 타일").arg(result.tiles);
                if (result.have_landing) entry.detail += QStringLiteral(", ") + place_text(result.landing);
                return;
            }
            // The box gives the time the counter beside the bar stopped at: the user's whole wait,
            // the launcher's check before the job included.
            ConversionResult shown = result;
            shown.duration_ms = static_cast<std::int64_t>(busy_->elapsed_seconds() * 1000.0);
            dialogs_->show_result(this, shown);
        });
    });
    connect(runner_, &ConversionRunner::failed, this, [this, pane](const QString& message) {
        pane->queue_call([this, message] {
            busy_->freeze();
            if (!batch_.empty()) {
                batch_[batch_index_].state = BatchEntry::State::Failed;
                batch_[batch_index_].detail = message;
                return;
            }
            dialogs_->show_error(this, QStringLiteral("실패"), message);
        });
    });
    connect(runner_, &ConversionRunner::declined, this, [this, pane](const QString& message) {
        pane->queue_call([this, message] {
            busy_->freeze();
            if (!batch_.empty()) {
                batch_[batch_index_].state = BatchEntry::State::Declined;
                batch_[batch_index_].detail = not_started_text();
                return;
            }
            dialogs_->show_info(this, QStringLiteral("안내"), not_started_text() + QStringLiteral("\n\n") + message);
        });
    });
    connect(runner_, &ConversionRunner::cancelled, this, [this, pane] {
        pane->queue_call([this] {
            busy_->freeze();
            if (!batch_.empty()) {
                batch_[batch_index_].state = BatchEntry::State::Cancelled;
                batch_cancelled_ = true;
            }
        });
    });
    connect(runner_, &ConversionRunner::launcher_checked, this, [this, pane](const QString& version) {
        pane->queue_call([this, version] {
            LauncherCheck check;
            check.ok = true;
            check.version = version;
            show_launcher_check(check);
        });
    });
    connect(runner_, &ConversionRunner::progress, this, [this, pane](int percent, qint64 total) {
        pane->queue_call([this, percent, total] { busy_->set_progress(percent, total); });
    });
    connect(runner_, &ConversionRunner::landing, this, [this, pane](const Landing& landing) {
        pane->queue_call([this, landing] { show_landing(landing); });
    });
    connect(runner_, &ConversionRunner::locator, this, [this, pane](const QImage& image) {
        pane->queue_call([this, image] {
            ui_.locator_label->setPixmap(QPixmap::fromImage(
                image.height() > LOCATOR_HEIGHT ? image.scaledToHeight(LOCATOR_HEIGHT, Qt::SmoothTransformation)
                                                : image));
            ui_.locator_label->setVisible(true);
        });
    });
    connect(runner_, &ConversionRunner::size_question, this,
            [this, pane](const QString& text, std::int64_t strays, std::shared_ptr<std::promise<SizeAnswer>> answer) {
                pane->queue_call([this, text, strays, answer] {
                    const SizeAnswer chosen = dialogs_->ask_size(this, text, strays);
                    try {
                        answer->set_value(chosen);
                    } catch (const std::future_error&) {
                        // the run was stopped while the question was open: it took "no" already
                    }
                });
            });
    connect(runner_, &ConversionRunner::landing_question, this,
            [this, pane](const QString& text, std::shared_ptr<std::promise<SizeAnswer>> answer) {
                pane->queue_call([this, text, answer] {
                    const bool proceed = dialogs_->ask_landing(this, text);
                    try {
                        answer->set_value(proceed ? SizeAnswer::All : SizeAnswer::Refuse);
                    } catch (const std::future_error&) {
                        // the run was stopped while the question was open: it took "no" already
                    }
                });
            });
    connect(runner_, &ConversionRunner::ended, this, [this, pane] {
        pane->queue_call([this] { run_finished(); });
    });

    log(QStringLiteral("[INFO] ") + APP_TITLE);
    if (!saved.problem.isEmpty())
        log(QStringLiteral("[WARN] 설정 파일을 읽을 수 없습니다(%1): %2 - 기본값으로 시작합니다. "
                           "설정을 저장할 때 그 파일은 지우지 않고 다른 이름으로 옮겨 둡니다.")
                .arg(saved.problem, QDir::toNativeSeparators(options_.config_path)));
}

App::~App() {
    // A launcher check still under way ends (its child killed) before the window goes; an
    // answer it had already posted goes with the window.
    end_launcher_check();
    // A running conversion is stopped and its worker joined (its child and workspace go);
    // nothing it reports reaches this window.
    delete runner_;
}

bool App::stop_conversion_at_exit(int timeout_ms) { return runner_->stop_for_exit(timeout_ms); }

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
    saved_launcher_ = shown;
    save_settings_now();
    check_launcher_async(shown);
}

void App::check_launcher_async(const QString& launcher) {
    // The check of an earlier choice is no longer wanted: stopped (its child killed, within a
    // tenth of a second) and joined, and its answer, if already posted, dropped by its serial.
    end_launcher_check();
    const int serial = ++check_serial_;
    ui_.qgis_check_label->setStyleSheet(QString());
    ui_.qgis_check_label->setText(QStringLiteral("QGIS 확인 중..."));
    check_stop_ = std::make_unique<StopToken>();
    try {
        check_thread_ = std::thread([this, stop = check_stop_.get(), launcher,
                                     tmp_root = options_.tmp_root, serial] {
            const LauncherCheck check = check_launcher(launcher, tmp_root, stop, 60000);
            QMetaObject::invokeMethod(
                this,
                [this, check, serial] {
                    if (serial != check_serial_) return;  // a later choice is being checked
                    show_launcher_check(check);
                    if (!check.ok) dialogs_->show_error(this, QStringLiteral("오류"), check.message);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        LauncherCheck failed;
        failed.message = QString::fromLocal8Bit(e.what());
        show_launcher_check(failed);
    }
}

void App::end_launcher_check() {
    if (!check_thread_.joinable()) return;
    check_stop_->request_stop(StopReason::Closed);
    check_thread_.join();
}

void App::show_launcher_check(const LauncherCheck& check) {
    if (check.ok) {
        const QString text = launcher_ok_text(check.version);
        ui_.qgis_check_label->setStyleSheet(QString());
        ui_.qgis_check_label->setText(QStringLiteral("✔ ") + text);
        if (!busy_->is_busy()) log(QStringLiteral("[INFO] ") + text);
    } else {
        ui_.qgis_check_label->setStyleSheet(QStringLiteral("color: #B00020;"));
        ui_.qgis_check_label->setText(QStringLiteral("✖ QGIS Python이 아닙니다"));
        log(QStringLiteral("[WARN] ") + check.message);
    }
}

void App::save_settings_now(std::optional<int> minz, std::optional<int> maxz) {
    SavedSettings s;
    // Only a launcher chosen with "찾기" is saved; a typed one is used for the run alone, and the
    // file's launcher stays as it is until one is chosen.
    s.qgis_python = saved_launcher_;
    s.epsg = ui_.crs_combo->currentData().toInt();
    s.minz = minz;
    s.maxz = maxz;
    s.dxf_dir = last_dxf_dir_;
    s.qgis_dir = last_qgis_dir_;
    QString kept_aside;
    const QString why = save_settings(s, options_.config_path, NATIVE_PATH_STYLE, &kept_aside);
    if (!kept_aside.isEmpty())
        log(QStringLiteral("[WARN] 읽을 수 없는 설정 파일을 '%1'(으)로 옮겨 두고 설정을 새로 저장했습니다.")
                .arg(QDir::toNativeSeparators(kept_aside)));
    if (!why.isEmpty())
        log(QStringLiteral("[WARN] 설정을 저장하지 못했습니다: %1 (%2)")
                .arg(QDir::toNativeSeparators(options_.config_path), why));
}

void App::pick_dxf() {
    const QStringList paths = dialogs_->open_files(this, QString(),
                                                   {QStringLiteral("DXF (*.dxf)"), all_files_filter()},
                                                   last_dxf_dir_);
    if (paths.isEmpty()) return;
    QStringList shown;
    for (const QString& path : paths) shown << QDir::toNativeSeparators(path);
    set_dxfs(shown);
    save_settings_now();
}

void App::set_dxf(const QString& path) { set_dxfs({path}); }

void App::set_dxfs(const QStringList& paths) {
    if (paths.isEmpty()) return;
    last_dxf_dir_ = QFileInfo(paths.front()).absolutePath();
    dxf_list_ = paths.size() > 1 ? paths : QStringList();
    const QString text = paths.join(BATCH_SEPARATOR);
    ui_.dxf_edit->setText(text);
    follow_dxf(text);
}

QStringList App::chosen_dxfs() const {
    if (!dxf_list_.isEmpty()) return dxf_list_;
    return {ui_.dxf_edit->text()};
}

void App::follow_dxf(const QString& text) {
    if (!dxf_list_.isEmpty()) {
        ui_.out_edit->setText(QStringLiteral("(도면 %1개: 각 DXF와 같은 폴더에 같은 이름으로)").arg(dxf_list_.size()));
        return;
    }
    // The run reads the DXF field trimmed; its package goes where that DXF is, named after it, so
    // a drawing typed after an earlier choice never writes into the earlier drawing's package.
    const QString dxf = text.trimmed();
    ui_.out_edit->setText(dxf.isEmpty() ? QString() : derive_output_path(dxf, NATIVE_PATH_STYLE));
}

void App::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_dxfs(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void App::dropEvent(QDropEvent* event) {
    const QStringList paths = dropped_dxfs(event->mimeData());
    // During a run as with the dialog: the run keeps the drawings it was started with.
    if (paths.isEmpty()) return;
    set_dxfs(paths);
    save_settings_now();
    event->acceptProposedAction();
}

bool App::confirm_stop(const QString& title, const QString& text) {
    if (!busy_->is_busy() || busy_->elapsed_seconds() < ASK_STOP_AFTER_S) return true;
    const bool stop = dialogs_->ask_stop(this, title, text);
    // A run that ended while the question was open has nothing left to stop.
    return stop || !busy_->is_busy();
}

void App::closeEvent(QCloseEvent* event) {
    if (busy_->is_busy() &&
        !confirm_stop(QStringLiteral("종료"),
                      QStringLiteral("변환이 진행 중입니다. 창을 닫으면 변환을 중단합니다.\n"
                                     "지금까지 만든 타일은 버려지고, 기존 출력 파일은 그대로 남습니다.\n\n"
                                     "중단하고 닫을까요?"))) {
        event->ignore();
        return;
    }
    event->accept();
}

void App::cancel() {
    if (!busy_->is_busy()) return;
    if (!confirm_stop(QStringLiteral("취소"),
                      QStringLiteral("변환이 진행 중입니다. 취소하면 지금까지 만든 타일은 버려지고, "
                                     "기존 출력 파일은 그대로 남습니다.\n\n변환을 중단할까요?")))
        return;
    if (!busy_->is_busy()) return;
    if (!batch_.empty()) batch_cancelled_ = true;
    ui_.cancel_btn->setEnabled(false);
    busy_->set_stage(QStringLiteral("취소 중..."));
    runner_->cancel();
}

void App::clear_landing() {
    ui_.locator_label->clear();
    ui_.locator_label->setVisible(false);
    ui_.place_label->clear();
    ui_.place_label->setVisible(false);
}

void App::show_landing(const Landing& landing) {
    ui_.place_label->setText(QStringLiteral("위치: ") + place_text(landing) + QStringLiteral("  (중심 ") +
                             lonlat_text(landing.centre) + QLatin1Char(')'));
    ui_.place_label->setStyleSheet(landing.inside ? QString() : QStringLiteral("color: #B00020; font-weight: bold;"));
    ui_.place_label->setVisible(true);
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

    const QStringList drawings = chosen_dxfs();
    const RequestForm form = ui_.request_form();
    // A batch's common settings are checked with each of its drawings: a fault of the settings
    // stops it here, a drawing of its own that cannot be converted is reported in the summary.
    std::optional<ConversionRequest> accepted;
    for (const QString& dxf : drawings) {
        RequestForm one = form;
        if (drawings.size() > 1) {
            one.dxf_path = dxf;
            one.out_xyz = dxf.trimmed().isEmpty() ? QString() : derive_output_path(dxf.trimmed(), NATIVE_PATH_STYLE);
        }
        std::variant<ConversionRequest, InputError> checked = check_request(one);
        if (const InputError* error = std::get_if<InputError>(&checked)) {
            // A batch's drawing asks about a file at its output path when its turn comes.
            const bool own = drawings.size() > 1 &&
                             (error->kind == InputError::Kind::Dxf || error->kind == InputError::Kind::DxfContent ||
                              error->kind == InputError::Kind::Output ||
                              error->kind == InputError::Kind::OutputPath ||
                              error->kind == InputError::Kind::OutputNotPackage);
            if (own) continue;
            if (error->kind == InputError::Kind::OutputNotPackage) {
                if (!confirm_replace_other(error->message)) return;
                one.replace_other = true;
                checked = check_request(one);
                if (const InputError* again = std::get_if<InputError>(&checked)) {
                    dialogs_->show_error(this, QStringLiteral("오류"), again->message);
                    return;
                }
                if (!accepted) accepted = std::get<ConversionRequest>(std::move(checked));
                continue;
            }
            if (error->kind == InputError::Kind::ZoomNotNumber)
                refuse_zoom_text();
            else
                dialogs_->show_error(this, QStringLiteral("오류"), error->message);
            return;
        }
        if (!accepted) accepted = std::get<ConversionRequest>(std::move(checked));
    }
    // With every drawing of a batch refused on its own, the zoom texts were never read: as typed
    // when they read as numbers, else the defaults (nothing is converted anyway).
    int minz = clamp_zoom(read_zoom_text(form.minz).value_or(DEFAULT_MINZ));
    int maxz = clamp_zoom(read_zoom_text(form.maxz).value_or(DEFAULT_MAXZ));
    if (accepted) {
        minz = accepted->minz;
        maxz = accepted->maxz;
    }
    ui_.set_zooms(minz, maxz);
    save_settings_now(minz, maxz);

    ui_.txt->clear();
    log(QStringLiteral("[INFO] ") + APP_TITLE);
    clear_landing();

    if (drawings.size() > 1) {
        batch_.clear();
        for (const QString& dxf : drawings) batch_.push_back({dxf.trimmed(), BatchEntry::State::Pending, {}});
        batch_index_ = 0;
        batch_cancelled_ = false;
        batch_form_ = ui_.request_form();
        batch_form_.minz = QString::number(minz);
        batch_form_.maxz = QString::number(maxz);
        busy_->enter(QStringLiteral("준비중"));
        start_next_in_batch();
        return;
    }

    batch_.clear();
    busy_->enter(QStringLiteral("준비중"));
    if (const std::optional<QString> message = runner_->start(std::move(*accepted), options_.tmp_root)) {
        // No thread could be started: this conversion fails like any other, and the window
        // returns to idle instead of staying busy for ever.
        log(QStringLiteral("[FATAL] ") + *message);
        dialogs_->show_error(this, QStringLiteral("실패"), *message);
        busy_->leave();
    }
}

bool App::confirm_replace_other(const QString& message) {
    const bool replace = dialogs_->ask_yes_no(
        this, QStringLiteral("확인"),
        message + QStringLiteral("\n\n이 파일을 변환 결과로 바꿀까요?\n"
                                 "'아니요'를 누르면 변환하지 않고 그 파일을 그대로 둡니다."));
    if (!replace) log(QStringLiteral("[INFO] ") + message + QStringLiteral(" - 그대로 두고 변환하지 않았습니다."));
    return replace;
}

void App::start_next_in_batch() {
    for (; batch_index_ < batch_.size(); ++batch_index_) {
        BatchEntry& entry = batch_[batch_index_];
        if (batch_cancelled_) {
            entry.state = BatchEntry::State::Skipped;
            continue;
        }
        RequestForm form = batch_form_;
        form.dxf_path = entry.dxf;
        form.out_xyz = entry.dxf.isEmpty() ? QString() : derive_output_path(entry.dxf, NATIVE_PATH_STYLE);
        std::variant<ConversionRequest, InputError> checked = check_request(form);
        log(QString());
        log(QStringLiteral("=== [%1/%2] %3 ===").arg(batch_index_ + 1).arg(batch_.size()).arg(entry.dxf));
        if (const InputError* error = std::get_if<InputError>(&checked);
            error && error->kind == InputError::Kind::OutputNotPackage && confirm_replace_other(error->message)) {
            form.replace_other = true;
            checked = check_request(form);
        }
        if (const InputError* error = std::get_if<InputError>(&checked)) {
            entry.state = BatchEntry::State::Failed;
            entry.detail = error->message;
            log(QStringLiteral("[FATAL] ") + error->message);
            continue;
        }
        clear_landing();
        busy_->enter(QStringLiteral("[%1/%2] 준비중").arg(batch_index_ + 1).arg(batch_.size()));
        if (const std::optional<QString> message =
                runner_->start(std::get<ConversionRequest>(std::move(checked)), options_.tmp_root)) {
            entry.state = BatchEntry::State::Failed;
            entry.detail = *message;
            log(QStringLiteral("[FATAL] ") + *message);
            continue;
        }
        return;  // run_finished() goes on with the next one
    }
    // Every drawing has had its turn.
    busy_->leave();
    const QString summary = batch_summary();
    batch_.clear();
    dialogs_->show_info(this, QStringLiteral("일괄 변환 결과"), summary);
}

void App::run_finished() {
    if (batch_.empty()) {
        busy_->leave();
        return;
    }
    if (batch_[batch_index_].state == BatchEntry::State::Pending) {
        // The worker ended without an outcome (it should not): count it as failed.
        batch_[batch_index_].state = BatchEntry::State::Failed;
        batch_[batch_index_].detail = QStringLiteral("알 수 없는 오류");
    }
    ++batch_index_;
    start_next_in_batch();
}

QString App::batch_summary() const {
    int done = 0;
    int failed = 0;
    int other = 0;
    QStringList rows;
    for (const BatchEntry& e : batch_) {
        QString row;
        switch (e.state) {
        case BatchEntry::State::Done:
            ++done;
            row = QStringLiteral("✔ %1: 완료 (%2)").arg(file_name(e.dxf), e.detail);
            break;
        case BatchEntry::State::Failed:
            ++failed;
            row = QStringLiteral("✖ %1: 실패 - %2").arg(file_name(e.dxf), e.detail);
            break;
        case BatchEntry::State::Declined:
            ++other;
            row = QStringLiteral("– %1: %2").arg(file_name(e.dxf), not_started_text());
            break;
        case BatchEntry::State::Cancelled:
            ++other;
            row = QStringLiteral("– %1: 취소됨").arg(file_name(e.dxf));
            break;
        case BatchEntry::State::Skipped:
        case BatchEntry::State::Pending:
            ++other;
            row = QStringLiteral("– %1: 건너뜀").arg(file_name(e.dxf));
            break;
        }
        rows << row;
    }
    QString head = QStringLiteral("도면 %1개 중 %2개 완료").arg(batch_.size()).arg(done);
    if (failed) head += QStringLiteral(", %1개 실패").arg(failed);
    if (other) head += QStringLiteral(", %1개 건너뜀/취소").arg(other);
    return head + QStringLiteral("\n\n") + rows.join(QLatin1Char('\n'));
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
