/*
 * Builds the main window's widget tree in one pass and hands back a MainForm, a bundle of pointers
 * to the widgets needed later. Captions and starting values are settled here and no signal is
 * connected, so the form by itself starts nothing. Afterwards data flows through the same
 * pointers: request_form() collects what the fields hold at that moment, and set_zooms() puts
 * numbers back into the two zoom fields. Both need a form that came from build(), since a
 * default-constructed one holds only null pointers.
 */
#include "main_form.h"

#include "busy_bar.h"
#include "link_label.h"
#include "log_pane.h"
#include "ui_fonts.h"
#include "window_settings.h"
#include "zoom_spin_box.h"

#include "rastrel/settings.h"
#include "rastrel/text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rastrel {

namespace {
// Width in pixels of that many digits in the widget's present font, so a font set later is not
// taken into account. With a '0' 8 pixels wide, 3 characters give 24, and the help button, which
// adds 16, becomes 40 wide.
int char_width(const QWidget* w, int chars) {
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}
}  // namespace

// Each widget has the window or a section box as its parent, so Qt deletes them with the window;
// the returned struct owns nothing, may be copied, and must not be used once the window is gone.
// The window must not have a layout yet, because Qt refuses to install a second one.
MainForm MainForm::build(QWidget* window, const QString& launcher) {
    MainForm f;
    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(10, 10, 10, 10);
    // Automatic spacing is off, so each gap between rows is an explicit addSpacing() and
    // neighbouring ones add up.
    root->setSpacing(0);

    // Header: title at the left; link and "?" at the right.
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* title = new QLabel(APP_TITLE, window);
    title->setObjectName(QStringLiteral("title_label"));
    title->setFont(ui_font(14, true));
    header->addWidget(title);
    header->addStretch(1);
    f.link_label = new LinkLabel(HOME_LINK_TEXT, window);
    f.link_label->setObjectName(QStringLiteral("link_label"));
    header->addWidget(f.link_label);
    header->addSpacing(6);
    f.help_btn = new QPushButton(QStringLiteral("?"), window);
    f.help_btn->setObjectName(QStringLiteral("help_btn"));
    f.help_btn->setFixedWidth(char_width(f.help_btn, 3) + 16);
    header->addWidget(f.help_btn);
    root->addLayout(header);
    root->addSpacing(6);

    // Status line, bar and the running drawing's place at the left; its locator picture at the
    // right, beside them (both hidden until the job reports them).
    auto* top = new QHBoxLayout;
    // Layout spacing rather than a fixed spacer: the gap goes away with the picture, as a box
    // layout leaves no spacing for a hidden widget.
    top->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(0);
    f.status_label = new QLabel(QStringLiteral("상태: 대기"), window);
    f.status_label->setObjectName(QStringLiteral("status_label"));
    f.status_label->setFont(ui_font(10));
    status_row->addWidget(f.status_label);
    status_row->addSpacing(10);
    f.elapsed_label = new QLabel(QStringLiteral("경과: 00:00"), window);
    f.elapsed_label->setObjectName(QStringLiteral("elapsed_label"));
    f.elapsed_label->setFont(ui_font(10));
    status_row->addWidget(f.elapsed_label);
    status_row->addStretch(1);
    left->addLayout(status_row);
    left->addSpacing(8);

    f.pbar = new BusyBar(window);
    f.pbar->setObjectName(QStringLiteral("pbar"));
    left->addWidget(f.pbar);
    left->addSpacing(4);

    f.place_label = new QLabel(window);
    f.place_label->setObjectName(QStringLiteral("place_label"));
    f.place_label->setFont(ui_font(10));
    f.place_label->setVisible(false);
    f.place_label->setWordWrap(true);
    left->addWidget(f.place_label);
    // Soaks up spare height when the picture is taller than this column, so the status line and
    // bar stay together at the top.
    left->addStretch(1);
    top->addLayout(left, 1);

    f.locator_label = new QLabel(window);
    f.locator_label->setObjectName(QStringLiteral("locator_label"));
    f.locator_label->setVisible(false);
    top->addWidget(f.locator_label, 0, Qt::AlignRight | Qt::AlignTop);
    root->addLayout(top);
    root->addSpacing(6);

    // Adds a captioned group box to the root layout and returns it for the caller to fill; the
    // order of the calls is the order on screen. Six pixels go before and six after, so two
    // sections in a row stand 12 apart, and the last one 6 + 8 = 14 above the buttons.
    auto section = [&](const QString& caption, const char* name) {
        root->addSpacing(6);
        auto* box = new QGroupBox(caption, window);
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
        f.qgis_edit = new QLineEdit(launcher, box);
        f.qgis_edit->setObjectName(QStringLiteral("qgis_edit"));
        row->addWidget(f.qgis_edit, 1);
        row->addSpacing(6);
        f.qgis_btn = new QPushButton(QStringLiteral("찾기"), box);
        f.qgis_btn->setObjectName(QStringLiteral("qgis_btn"));
        row->addWidget(f.qgis_btn);
        v->addLayout(row);
        v->addSpacing(4);
        f.qgis_check_label = new QLabel(box);
        f.qgis_check_label->setObjectName(QStringLiteral("qgis_check_label"));
        v->addWidget(f.qgis_check_label, 0, Qt::AlignLeft);
    }

    // 2) The DXF.
    {
        QGroupBox* box = section(QStringLiteral("2) 입력 DXF"), "section_dxf");
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(0);
        f.dxf_edit = new QLineEdit(box);
        f.dxf_edit->setObjectName(QStringLiteral("dxf_edit"));
        row->addWidget(f.dxf_edit, 1);
        row->addSpacing(6);
        f.dxf_btn = new QPushButton(QStringLiteral("DXF 선택"), box);
        f.dxf_btn->setObjectName(QStringLiteral("dxf_btn"));
        row->addWidget(f.dxf_btn);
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
        f.out_edit = new QLineEdit(box);
        f.out_edit->setObjectName(QStringLiteral("out_edit"));
        // Read-only stops typing but not setText(), so code can still write the path here, and the
        // user can select and copy it. request_form() takes the output path from this field.
        f.out_edit->setReadOnly(true);
        cell->addWidget(f.out_edit);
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
        f.crs_combo = new QComboBox(box);
        f.crs_combo->setObjectName(QStringLiteral("crs_combo"));
        f.crs_combo->setEditable(false);
        // The label is what the user sees; the code travels with it as item data, which
        // request_form() reads, so the wording can change without touching the value.
        for (const CrsChoice& choice : CRS_CHOICES) f.crs_combo->addItem(choice.label, choice.epsg);
        // The default is found by its code, not its position, so entries may be reordered. It must
        // be among CRS_CHOICES: findData() answers -1 for an absent code, which leaves nothing
        // selected, and request_form() would then give "0".
        f.crs_combo->setCurrentIndex(f.crs_combo->findData(DEFAULT_EPSG));
        // The width is reckoned for 64 characters whatever the entries say, and the fixed policy
        // keeps it; the stretch at the row's end takes the spare width.
        f.crs_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        f.crs_combo->setMinimumContentsLength(64);
        f.crs_combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(f.crs_combo);
        row->addSpacing(12);
        auto* zoom_caption = new QLabel(QStringLiteral("줌레벨:"), box);
        zoom_caption->setObjectName(QStringLiteral("zoom_caption"));
        zoom_caption->setMinimumWidth(char_width(zoom_caption, 8));
        row->addWidget(zoom_caption);
        f.minz_spin = new ZoomSpinBox(box);
        f.minz_spin->setObjectName(QStringLiteral("minz_spin"));
        f.minz_spin->set_value(DEFAULT_MINZ);
        row->addWidget(f.minz_spin);
        row->addSpacing(4);
        auto* tilde = new QLabel(QStringLiteral("~"), box);
        tilde->setObjectName(QStringLiteral("zoom_tilde"));
        row->addWidget(tilde);
        row->addSpacing(4);
        f.maxz_spin = new ZoomSpinBox(box);
        f.maxz_spin->setObjectName(QStringLiteral("maxz_spin"));
        f.maxz_spin->set_value(DEFAULT_MAXZ);
        row->addWidget(f.maxz_spin);
        row->addSpacing(10);
        auto* max_hint =
            new QLabel(QStringLiteral("(최대 ") + QString::number(MAX_ALLOWED_ZOOM) + QStringLiteral(")"), box);
        max_hint->setObjectName(QStringLiteral("zoom_max_hint"));
        row->addWidget(max_hint);
        row->addStretch(1);
        v->addLayout(row);

        v->addSpacing(6);
        // Colour and margin come from their constants and follow a change there; JPG and the
        // forced text display are plain words in this string and have to be edited by hand.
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
    f.run_btn = new QPushButton(QStringLiteral("MBTiles 생성 시작"), window);
    f.run_btn->setObjectName(QStringLiteral("run_btn"));
    buttons->addWidget(f.run_btn);
    // Ends the running conversion; usable only while one runs.
    buttons->addSpacing(6);
    f.cancel_btn = new QPushButton(QStringLiteral("취소"), window);
    f.cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    f.cancel_btn->setEnabled(false);
    buttons->addWidget(f.cancel_btn);
    buttons->addStretch(1);
    f.quit_btn = new QPushButton(QStringLiteral("종료"), window);
    f.quit_btn->setObjectName(QStringLiteral("quit_btn"));
    buttons->addWidget(f.quit_btn);
    root->addLayout(buttons);
    root->addSpacing(8);

    // The log pane takes every extra pixel of height.
    root->addSpacing(6);
    // The viewport, a child widget of its own, is what receives drags over the log's text, so the
    // loop below switches off drops on it as well as on the pane.
    f.txt = new LogPane(window);
    f.txt->setObjectName(QStringLiteral("txt"));
    // A drawing dropped on any field or on the log goes to the window, which picks it as the
    // drawing; no field takes dropped text.
    for (QWidget* w : {static_cast<QWidget*>(f.qgis_edit), static_cast<QWidget*>(f.dxf_edit),
                       static_cast<QWidget*>(f.out_edit), static_cast<QWidget*>(f.txt),
                       f.txt->viewport()})
        w->setAcceptDrops(false);
    root->addWidget(f.txt, 1);

    return f;
}

// A snapshot of the fields with nothing trimmed or checked here. The EPSG goes from item data
// through an int to text: data 5186 becomes "5186".
RequestForm MainForm::request_form() const {
    RequestForm form;
    form.qgis_python = qgis_edit->text();
    form.dxf_path = dxf_edit->text();
    form.out_xyz = out_edit->text();
    form.epsg = QString::number(crs_combo->currentData().toInt());
    form.minz = minz_spin->text_value();
    form.maxz = maxz_spin->text_value();
    return form;
}

// Const because only the widgets behind the pointers change. The values are passed on as given,
// with no comparison between them here.
void MainForm::set_zooms(int minz, int maxz) const {
    minz_spin->set_value(minz);
    maxz_spin->set_value(maxz);
}

}  // namespace rastrel
