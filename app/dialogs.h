#pragma once
// Message boxes and file dialogs of the window, behind a small interface so that tests can answer
// them without a person at the screen.

#include "rastrel/size_guard.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace rastrel {

struct ConversionResult;

class UiDialogs {
public:
    virtual ~UiDialogs() = default;
    // Modal over `parent`; return when the user has closed the box.
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A file-open dialog. `title` empty means the dialog's default title; `filters` are Qt name
    // filters ("DXF (*.dxf)"), the first one selected; `dir` is the folder it opens in (empty:
    // the dialog's own choice). Returns the chosen path, or an empty text when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title, const QStringList& filters,
                              const QString& dir) = 0;
    // The completion box of a successful conversion (ResultDialog): modal over `parent`; returns
    // when the user has closed it.
    virtual void show_result(QWidget* parent, const ConversionResult& result) = 0;
    // A yes/no question, modal over `parent`; true for yes. "No" is the default button.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // As open_file, with several files allowed; empty when the user cancels. By default one file
    // through open_file.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                   const QString& dir);
    // Whether to stop a running conversion: buttons "중단" and "계속", "계속" the default (also on
    // Escape). True for "중단". By default ask_yes_no, whose default is no.
    virtual bool ask_stop(QWidget* parent, const QString& title, const QString& text);
    // The size question before the tiles. Where entities lie far from the rest (strays > 0) the
    // buttons are "떨어진 요소 N개 제외 후 진행", "모두 포함" and "취소"; otherwise "예" and
    // "아니요". "취소" (or "아니요") is the default. By default through ask_yes_no, whose yes
    // leaves the strays out.
    virtual SizeAnswer ask_size(QWidget* parent, const QString& text, std::int64_t strays);
    // The landing question before the tiles ("좌표계 확인"): buttons "그대로 진행" and "취소",
    // "취소" the default (also on Escape). True for "그대로 진행". By default ask_yes_no, whose
    // default is no.
    virtual bool ask_landing(QWidget* parent, const QString& text);
};

// QMessageBox and QFileDialog.
class StandardDialogs : public UiDialogs {
public:
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QStringList& filters,
                      const QString& dir) override;
    void show_result(QWidget* parent, const ConversionResult& result) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters,
                           const QString& dir) override;
    bool ask_stop(QWidget* parent, const QString& title, const QString& text) override;
    SizeAnswer ask_size(QWidget* parent, const QString& text, std::int64_t strays) override;
    bool ask_landing(QWidget* parent, const QString& text) override;
};

}  // namespace rastrel
