#pragma once
// The window's widgets in their layout: header, status line, bar, the four sections, the buttons
// and the log pane. Every widget carries an object name (tests find them by it).

#include "rastrel/request.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace rastrel {

class BusyBar;
class LinkLabel;
class LogPane;
class ZoomSpinBox;

struct MainForm {
    // Builds every widget into `window`'s new layout; the launcher field starts with `launcher`.
    static MainForm build(QWidget* window, const QString& launcher);

    // The values a run is checked with, as they stand; the EPSG is the chosen entry's code.
    RequestForm request_form() const;
    // Writes accepted zoom levels back into their fields.
    void set_zooms(int minz, int maxz) const;

    // Header.
    LinkLabel* link_label = nullptr;
    QPushButton* help_btn = nullptr;
    // Busy state.
    QLabel* status_label = nullptr;
    QLabel* elapsed_label = nullptr;
    BusyBar* pbar = nullptr;
    // Where the running drawing lands: the job's locator picture and the nearest place; hidden
    // until the job reports them.
    QLabel* locator_label = nullptr;
    QLabel* place_label = nullptr;
    // Sections.
    QLineEdit* qgis_edit = nullptr;
    QPushButton* qgis_btn = nullptr;
    QLabel* qgis_check_label = nullptr;  // the launcher check's answer ("QGIS 3.22.16 확인됨")
    QLineEdit* dxf_edit = nullptr;
    QPushButton* dxf_btn = nullptr;
    QLineEdit* out_edit = nullptr;
    QComboBox* crs_combo = nullptr;  // item data: the entry's EPSG code
    ZoomSpinBox* minz_spin = nullptr;
    ZoomSpinBox* maxz_spin = nullptr;
    // Buttons and log.
    QPushButton* run_btn = nullptr;
    QPushButton* cancel_btn = nullptr;  // "취소", enabled only while busy
    QPushButton* quit_btn = nullptr;
    LogPane* txt = nullptr;
};

}  // namespace rastrel
