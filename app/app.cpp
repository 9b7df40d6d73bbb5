#include "app.h"

#include "busy_bar.h"
#include "help.h"
#include "ui_fonts.h"
#include "zoom_spin_box.h"

#include "rastrel/config.h"
#include "rastrel/conversion.h"
#include "rastrel/output_check.h"
#include "rastrel/paths.h"
#include "rastrel/text.h"

#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

namespace rastrel {

namespace {

// One slice of applying the worker's tasks on the UI thread; then the event loop gets its turn
// (painting, input, timers) before the next slice.
constexpr qint64 SLICE_MS = 8;
// Bounds of the number of log lines inserted into the pane with one edit.
constexpr qint64 MIN_LINES_PER_BATCH = 16;
constexpr qint64 MAX_LINES_PER_BATCH = 4096;
// From a wake-up, or the end of a slice, to the next slice.
constexpr int DRAIN_DELAY_MS = 1;

int char_width(const QWidget* w, int chars) {
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// The "All" filter of the file dialogs. Windows reads "*.*" as every file; elsewhere it would hide
// every name without a dot, among them the launcher on Linux, /usr/bin/python3.
QString all_files_filter() {
#ifdef _WIN32
    return QStringLiteral("All (*.*)");
#else
    return QStringLiteral("All (*)");
#endif
}

QString elapsed_text(long long seconds) {
    return QStringLiteral("경과: %1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

std::atomic<int> App::running_conversions_{0};

// ---------------------------------------------------------------------------------------------
// Small widgets

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont font = ui_font(11);
    font.setUnderline(true);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QLabel::mousePressEvent(event);
}

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pane only grows by appending; an undo history of every line would cost memory and time.
    setUndoRedoEnabled(false);
}

QSize LogPane::sizeHint() const {
    const QSize base = QPlainTextEdit::sizeHint();
    const int frame = 2 * frameWidth();
    const QMargins m = contentsMargins();
    const int lines = fontMetrics().lineSpacing() * 14 +
                      static_cast<int>(2 * document()->documentMargin());
    return {base.width(), lines + frame + m.top() + m.bottom()};
}

void LogPane::append_raw(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void LogPane::scroll_to_end() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

// ---------------------------------------------------------------------------------------------
// Construction

App::App(AppOptions options)
    : QWidget(nullptr), options_(std::move(options)) {
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<StandardDialogs>();
    if (options_.app_dir.isEmpty()) options_.app_dir = get_app_dir();

    setWindowTitle(APP_TITLE);
    const WindowSize size = parse_win_size(WIN_SIZE);
    resize(size.width, size.height);
    setMinimumSize(860, 640);

    initial_qgis_python_ = launcher_from_config(load_config(options_.config_path));

    tick_timer_.setSingleShot(true);
    connect(&tick_timer_, &QTimer::timeout, this, [this] { _tick_timer(); });

    drain_timer_.setSingleShot(true);
    drain_timer_.setTimerType(Qt::PreciseTimer);
    drain_timer_.setInterval(DRAIN_DELAY_MS);
    connect(&drain_timer_, &QTimer::timeout, this, &App::drain_tasks);
    channel_ = std::make_shared<UiChannel>(this, [this] {
        channel_->ack_wake();
        if (!drain_timer_.isActive()) drain_timer_.start();
    });

    _build_ui();
}

App::~App() {
    stop_conversion();
    // A worker that is still running posts into the void from here on.
    channel_->close();
}

void App::stop_conversion(int timeout_ms) {
    if (!stop_ || running_conversions_.load() == 0) return;
    stop_->request_stop(StopReason::Closed);
    QElapsedTimer waited;
    waited.start();
    while (running_conversions_.load() > 0 && waited.elapsed() < timeout_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void App::_build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(0);

    // Header: title at the left; link and "?" at the right.
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* title = new QLabel(APP_TITLE, this);
    title->setObjectName(QStringLiteral("title_label"));
    title->setFont(ui_font(14, true));
    header->addWidget(title);
    header->addStretch(1);
    link_label = new LinkLabel(HOME_LINK_TEXT, this);
    link_label->setObjectName(QStringLiteral("link_label"));
    connect(link_label, &LinkLabel::clicked, this, &App::open_home_page);
    header->addWidget(link_label);
    header->addSpacing(6);
    help_btn = new QPushButton(QStringLiteral("?"), this);
    help_btn->setObjectName(QStringLiteral("help_btn"));
    help_btn->setFixedWidth(char_width(help_btn, 3) + 16);
    connect(help_btn, &QPushButton::clicked, this, &App::show_help);
    header->addWidget(help_btn);
    root->addLayout(header);
    root->addSpacing(6);

    // Status line.
    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(0);
    status_label = new QLabel(QStringLiteral("상태: 대기"), this);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setFont(ui_font(10));
    status_row->addWidget(status_label);
    status_row->addSpacing(10);
    elapsed_label = new QLabel(QStringLiteral("경과: 00:00"), this);
    elapsed_label->setObjectName(QStringLiteral("elapsed_label"));
    elapsed_label->setFont(ui_font(10));
    status_row->addWidget(elapsed_label);
    status_row->addStretch(1);
    root->addLayout(status_row);
    root->addSpacing(8);

    pbar = new BusyBar(this);
    pbar->setObjectName(QStringLiteral("pbar"));
    root->addWidget(pbar);
    root->addSpacing(10);

    auto section = [&](const QString& caption, const char* name) {
        root->addSpacing(6);
        auto* box = new QGroupBox(caption, this);
        box->setObjectName(QString::fromLatin1(name));
        root->addWidget(box);
        root->addSpacing(6);
        return box;
    };

    // 1) The launcher.
    {
        QGroupBox* box = section(QStringLiteral("1) QGIS Python"), "section_qgis");
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(8, 8, 8, 8);
        v->setSpacing(0);
        auto* hint = new QLabel(QStringLiteral("※ 참고 경로: ") + QGIS_PY_HINT_PATH, box);
        hint->setObjectName(QStringLiteral("qgis_hint"));
        v->addWidget(hint, 0, Qt::AlignLeft);
        v->addSpacing(6);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        qgis_edit = new QLineEdit(initial_qgis_python_, box);
        qgis_edit->setObjectName(QStringLiteral("qgis_edit"));
        row->addWidget(qgis_edit, 1);
        row->addSpacing(6);
        qgis_btn = new QPushButton(QStringLiteral("찾기"), box);
        qgis_btn->setObjectName(QStringLiteral("qgis_btn"));
        connect(qgis_btn, &QPushButton::clicked, this, &App::pick_qgis);
        row->addWidget(qgis_btn);
        v->addLayout(row);
    }

    // 2) The DXF.
    {
        QGroupBox* box = section(QStringLiteral("2) 입력 DXF"), "section_dxf");
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(0);
        dxf_edit = new QLineEdit(box);
        dxf_edit->setObjectName(QStringLiteral("dxf_edit"));
        row->addWidget(dxf_edit, 1);
        row->addSpacing(6);
        dxf_btn = new QPushButton(QStringLiteral("DXF 선택"), box);
        dxf_btn->setObjectName(QStringLiteral("dxf_btn"));
        connect(dxf_btn, &QPushButton::clicked, this, &App::pick_dxf);
        row->addWidget(dxf_btn);
    }

    // 3) The derived output path.
    {
        QGroupBox* box =
            section(QStringLiteral("3) 출력 MBTiles (DXF 파일 있는 곳에 자동 생성)"), "section_out");
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(8, 8, 8, 8);
        grid->setSpacing(0);
        auto* label = new QLabel(QStringLiteral("XYZ (ZR-9 / JPG / baselayer):"), box);
        label->setObjectName(QStringLiteral("out_label"));
        grid->addWidget(label, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(6, 2, 6, 2);
        out_edit = new QLineEdit(box);
        out_edit->setObjectName(QStringLiteral("out_edit"));
        out_edit->setReadOnly(true);
        cell->addWidget(out_edit);
        grid->addLayout(cell, 0, 1);
        grid->setColumnStretch(0, 0);
        grid->setColumnStretch(1, 1);
    }

    // 4) Required settings.
    {
        QGroupBox* box = section(QStringLiteral("4) 필수 설정"), "section_settings");
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(8, 8, 8, 8);
        v->setSpacing(0);

        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(0);
        auto* crs_caption = new QLabel(QStringLiteral("DXF 좌표계:"), box);
        crs_caption->setObjectName(QStringLiteral("crs_caption"));
        crs_caption->setMinimumWidth(char_width(crs_caption, 12));
        row->addWidget(crs_caption);
        crs_combo = new QComboBox(box);
        crs_combo->setObjectName(QStringLiteral("crs_combo"));
        crs_combo->setEditable(false);
        for (const CrsChoice& choice : CRS_CHOICES) crs_combo->addItem(choice.label);
        crs_combo->setCurrentIndex(crs_combo->findText(default_crs_label(), Qt::MatchExactly));
        crs_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        crs_combo->setMinimumContentsLength(64);
        crs_combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(crs_combo);
        row->addSpacing(12);
        auto* zoom_caption = new QLabel(QStringLiteral("줌레벨:"), box);
        zoom_caption->setObjectName(QStringLiteral("zoom_caption"));
        zoom_caption->setMinimumWidth(char_width(zoom_caption, 8));
        row->addWidget(zoom_caption);
        minz_spin = new ZoomSpinBox(box);
        minz_spin->setObjectName(QStringLiteral("minz_spin"));
        minz_spin->set_value(DEFAULT_MINZ);
        row->addWidget(minz_spin);
        row->addSpacing(4);
        auto* tilde = new QLabel(QStringLiteral("~"), box);
        tilde->setObjectName(QStringLiteral("zoom_tilde"));
        row->addWidget(tilde);
        row->addSpacing(4);
        maxz_spin = new ZoomSpinBox(box);
        maxz_spin->setObjectName(QStringLiteral("maxz_spin"));
        maxz_spin->set_value(DEFAULT_MAXZ);
        row->addWidget(maxz_spin);
        row->addSpacing(10);
        auto* max_hint =
            new QLabel(QStringLiteral("(최대 ") + QString::number(MAX_ALLOWED_ZOOM) + QStringLiteral(")"), box);
        max_hint->setObjectName(QStringLiteral("zoom_max_hint"));
        row->addWidget(max_hint);
        row->addStretch(1);
        v->addLayout(row);

        v->addSpacing(6);
        auto* fixed = new QLabel(QStringLiteral("※ 고정값: 타일=JPG, 배경색=") + DEFAULT_BG_COLOR +
                                     QStringLiteral(", Extent 여유=") + float_text(DEFAULT_MARGIN_MINUTES) +
                                     QStringLiteral("분, 텍스트(TEXT/MTEXT) 강제표시=ON"),
                                 box);
        fixed->setObjectName(QStringLiteral("fixed_values"));
        v->addWidget(fixed, 0, Qt::AlignLeft);
    }

    // Buttons.
    root->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    run_btn = new QPushButton(QStringLiteral("MBTiles 생성 시작"), this);
    run_btn->setObjectName(QStringLiteral("run_btn"));
    connect(run_btn, &QPushButton::clicked, this, &App::run);
    buttons->addWidget(run_btn);
    buttons->addStretch(1);
    quit_btn = new QPushButton(QStringLiteral("종료"), this);
    quit_btn->setObjectName(QStringLiteral("quit_btn"));
    connect(quit_btn, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(quit_btn);
    root->addLayout(buttons);
    root->addSpacing(8);

    // The log pane takes every extra pixel of height.
    root->addSpacing(6);
    txt = new LogPane(this);
    txt->setObjectName(QStringLiteral("txt"));
    root->addWidget(txt, 1);

    log(QStringLiteral("[INFO] ") + APP_TITLE);
}

// ---------------------------------------------------------------------------------------------
// Form

QString App::qgis_python() const { return qgis_edit->text(); }
QString App::dxf_path() const { return dxf_edit->text(); }
QString App::out_xyz() const { return out_edit->text(); }
QString App::crs_label() const { return crs_combo->currentText(); }
QString App::minz_text() const { return minz_spin->text_value(); }
QString App::maxz_text() const { return maxz_spin->text_value(); }

void App::log(const QString& text) {
    txt->append_raw(rstrip(text) + QLatin1Char('\n'));
    // The pane repaints with the next frame; no synchronous repaint per line.
    txt->scroll_to_end();
}

void App::pick_qgis() {
    const QString path = dialogs_->open_file(this, QStringLiteral("python-qgis.bat 선택"),
                                             {QStringLiteral("BAT (*.bat)"), all_files_filter()});
    if (path.isEmpty()) return;
    qgis_edit->setText(path);
    ConfigMap config = ConfigMap::object();
    config["qgis_python"] = path.toStdString();
    save_config(config, options_.config_path);
}

void App::pick_dxf() {
    const QString path = dialogs_->open_file(this, QString(),
                                             {QStringLiteral("DXF (*.dxf)"), all_files_filter()});
    if (path.isEmpty()) return;
    dxf_edit->setText(path);
    out_edit->setText(derive_output_path(path, NATIVE_PATH_STYLE));
}

void App::open_home_page() {
    const QUrl url(HOME_LINK_URL);
    if (options_.open_url)
        options_.open_url(url);
    else
        QDesktopServices::openUrl(url);  // a browser that does not start is not reported
}

// ---------------------------------------------------------------------------------------------
// Busy state

double App::now() const {
    if (options_.clock) return options_.clock();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void App::_set_stage(const QString& stage) { status_label->setText(QStringLiteral("상태: ") + stage); }

void App::_tick_timer() {
    if (!_busy) return;
    const double elapsed = now() - _start_time;
    // A clock set back during a run reads as no time at all rather than a negative count.
    const long long seconds = elapsed > 0 ? static_cast<long long>(std::floor(elapsed)) : 0;
    elapsed_label->setText(elapsed_text(seconds));
    tick_timer_.start(1000);
    _timer_job = &tick_timer_;
}

void App::_set_busy(bool busy, const QString& stage) {
    if (busy) {
        _busy = true;
        run_btn->setEnabled(false);
        _set_stage(stage);
        _start_time = now();
        pbar->start(15);
        _tick_timer();
        return;
    }
    _busy = false;
    run_btn->setEnabled(true);
    pbar->stop();
    if (_timer_job) _timer_job->stop();
    _timer_job = nullptr;
    elapsed_label->setText(QStringLiteral("경과: 00:00"));
    _set_stage(QStringLiteral("대기"));
}

// ---------------------------------------------------------------------------------------------
// Run command and worker

void App::run() {
    if (_busy) return;

    const QString launcher = qgis_edit->text().trimmed();
    const QString dxf = dxf_edit->text().trimmed();
    const QString error_title = QStringLiteral("오류");
    if (!QFileInfo(launcher).isFile()) {
        dialogs_->show_error(this, error_title, launcher_invalid_message());
        return;
    }
    if (!QFileInfo(dxf).isFile()) {
        dialogs_->show_error(this, error_title, QStringLiteral("DXF 파일을 선택하세요."));
        return;
    }
    const QString out = out_edit->text().trimmed();
    if (out.isEmpty()) {
        dialogs_->show_error(this, error_title,
                             QStringLiteral("출력 경로를 만들 수 없습니다. DXF를 다시 선택해주세요."));
        return;
    }
    if (const auto refusal = check_output_path(dxf, out)) {
        dialogs_->show_error(this, error_title, refusal->message);
        return;
    }
    // A zoom field that does not read as a number ends the command without a word.
    const std::optional<double> min_read = read_zoom_text(minz_spin->text_value());
    if (!min_read) return;
    const std::optional<double> max_read = read_zoom_text(maxz_spin->text_value());
    if (!max_read) return;
    const int minz = _clamp_zoom(*min_read);
    const int maxz = _clamp_zoom(*max_read);
    if (minz > maxz) {
        dialogs_->show_error(this, error_title, QStringLiteral("min zoom은 max zoom보다 클 수 없습니다."));
        return;
    }
    minz_spin->set_value(minz);
    maxz_spin->set_value(maxz);

    txt->clear();
    log(QStringLiteral("[INFO] ") + APP_TITLE);

    _set_busy(true, QStringLiteral("준비중"));

    ConversionRequest request;
    request.qgis_python = launcher;
    request.dxf_path = dxf;
    request.out_xyz = out;
    request.crs_label = crs_combo->currentText();
    request.epsg = _get_selected_epsg(request.crs_label);
    request.minz = minz;
    request.maxz = maxz;

    ++running_conversions_;
    stop_ = std::make_shared<StopToken>();
    try {
        // A background thread: nothing joins it; closing the window stops it (stop_conversion).
        std::thread(&App::_worker, channel_, std::move(request), options_.tmp_root, stop_).detach();
    } catch (const std::system_error& e) {
        // No thread could be started: this conversion fails like any other, and the window
        // returns to idle instead of staying busy for ever.
        --running_conversions_;
        const QString message = QString::fromLocal8Bit(e.what());
        log(QStringLiteral("[FATAL] ") + message);
        dialogs_->show_error(this, QStringLiteral("실패"), message);
        _set_busy(false, QString());
    }
}

void App::_worker(std::shared_ptr<UiChannel> channel, ConversionRequest request, QString tmp_root,
                  std::shared_ptr<StopToken> stop) {
    {
        RunControl control;
        control.stop = stop;
        // Above the tile limit the window asks; the worker waits for the answer, or for a stop.
        control.confirm_size = [channel, stop](const SizeEstimate& estimate) {
            auto answer = std::make_shared<std::promise<bool>>();
            std::future<bool> reply = answer->get_future();
            channel->post({UiTask::Kind::Ask, size_question_text(estimate), QStringLiteral("확인"), answer});
            answer.reset();  // the task holds the only promise: a dropped task answers "no"
            while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                if (stop && stop->stop_requested()) return false;
            try {
                return reply.get();
            } catch (const std::future_error&) {
                return false;
            }
        };
        const TextSink ulog = [channel](const QString& line) {
            channel->post({UiTask::Kind::Log, line, {}});
        };
        const TextSink stage = [channel](const QString& text) {
            channel->post({UiTask::Kind::Stage, text, {}});
        };
        try {
            const ConversionOutcome outcome = run_conversion(request, ulog, stage, tmp_root, control);
            if (outcome.ok)
                channel->post({UiTask::Kind::InfoBox, completion_message(), QStringLiteral("완료")});
            else
                channel->post({UiTask::Kind::ErrorBox, outcome.error, QStringLiteral("실패")});
        } catch (const std::exception& e) {
            // The engine reports its failures in the outcome; this is the last guard of the thread.
            const QString message = QString::fromUtf8(e.what());
            ulog(QStringLiteral("[FATAL] ") + message);
            channel->post({UiTask::Kind::ErrorBox, message, QStringLiteral("실패")});
        }
        channel->post({UiTask::Kind::LeaveBusy, {}, {}});
    }
    --running_conversions_;
}

void App::drain_tasks() {
    QElapsedTimer slice;
    slice.start();
    bool appended = false;
    QString batch;
    for (;;) {
        if (pending_.empty()) {
            channel_->take_all(pending_);
            if (pending_.empty()) break;
        }
        if (slice.elapsed() >= SLICE_MS) {
            // Yield; the rest follows in the next slice. Painting, input and timers go first.
            drain_timer_.start();
            break;
        }
        if (pending_.front().kind == UiTask::Kind::Log) {
            // Consecutive log lines go into the pane with one edit, as many as the rest of the
            // slice has room for at the cost per line seen so far.
            const qint64 left_ns = SLICE_MS * 1000000 - slice.nsecsElapsed();
            const qint64 room = left_ns / std::max<qint64>(ns_per_line_, 1);
            const qsizetype limit = static_cast<qsizetype>(std::clamp<qint64>(room, MIN_LINES_PER_BATCH, MAX_LINES_PER_BATCH));
            batch.clear();
            qsizetype n = 0;
            while (n < limit && !pending_.empty() && pending_.front().kind == UiTask::Kind::Log) {
                batch += rstrip(pending_.front().text);
                batch += QLatin1Char('\n');
                pending_.pop_front();
                ++n;
            }
            const qint64 started = slice.nsecsElapsed();
            txt->append_raw(batch);
            const qint64 per_line = (slice.nsecsElapsed() - started) / n;
            ns_per_line_ = (3 * ns_per_line_ + per_line) / 4;
            appended = true;
            continue;
        }
        if (appended) {
            txt->scroll_to_end();
            appended = false;
        }
        UiTask task = std::move(pending_.front());
        pending_.pop_front();
        // May open a modal message box; tasks that arrive meanwhile keep their order.
        apply(std::move(task));
    }
    if (appended) txt->scroll_to_end();
}

void App::apply(UiTask task) {
    switch (task.kind) {
    case UiTask::Kind::Log:
        log(task.text);
        break;
    case UiTask::Kind::Stage:
        _set_stage(task.text);
        break;
    case UiTask::Kind::InfoBox:
        dialogs_->show_info(this, task.title, task.text);
        break;
    case UiTask::Kind::ErrorBox:
        dialogs_->show_error(this, task.title, task.text);
        break;
    case UiTask::Kind::LeaveBusy:
        _set_busy(false, QString());
        break;
    case UiTask::Kind::Ask:
        if (task.answer) task.answer->set_value(dialogs_->ask_yes_no(this, task.title, task.text));
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Help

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
