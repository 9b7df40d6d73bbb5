/*
 * Puts the window's questions into modal Qt boxes and returns the user's choice as a plain value.
 * The UiDialogs bodies are fallbacks that reduce the richer questions to open_file() or
 * ask_yes_no(), so an implementation that answers those two gets the rest with them.
 * StandardDialogs replaces them with boxes whose buttons name the action, runs exec() and compares
 * clickedButton() with the pointers it kept. Whatever is not a clear consent comes back as the
 * cautious answer: refuse, or let the run go on.
 */
#include "dialogs.h"

#include "result_dialog.h"

#include "rastrel/landing.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace rastrel {

QStringList UiDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                  const QString& dir) {
    // A cancelled dialog gives an empty list, not a list holding one empty path.
    const QString one = open_file(parent, title, filters, dir);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

bool UiDialogs::ask_stop(QWidget* parent, const QString& title, const QString& text) {
    return ask_yes_no(parent, title, text);
}

void StandardDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void StandardDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QString StandardDialogs::open_file(QWidget* parent, const QString& title,
                                   const QStringList& filters, const QString& dir) {
    // Qt separates name filters by two semicolons: "DXF (*.dxf)" and "All (*)" become "DXF
    // (*.dxf);;All (*)".
    return QFileDialog::getOpenFileName(parent, title, dir, filters.join(QStringLiteral(";;")));
}

void StandardDialogs::show_result(QWidget* parent, const ConversionResult& result) {
    ResultDialog box(result, parent);
    box.exec();
}

bool StandardDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QStringList StandardDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                        const QString& dir) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filters.join(QStringLiteral(";;")));
}

SizeAnswer UiDialogs::ask_size(QWidget* parent, const QString& text, std::int64_t strays) {
    if (!ask_yes_no(parent, QStringLiteral("확인"), text)) return SizeAnswer::Refuse;
    // A yes/no answer cannot tell the two ways to proceed apart, so yes with 3 strays means
    // DropStrays and yes with 0 means All.
    return strays > 0 ? SizeAnswer::DropStrays : SizeAnswer::All;
}

SizeAnswer StandardDialogs::ask_size(QWidget* parent, const QString& text, std::int64_t strays) {
    // Without strays there is nothing to leave out, and a plain yes/no box is enough.
    if (strays <= 0)
        return ask_yes_no(parent, QStringLiteral("확인"), text) ? SizeAnswer::All : SizeAnswer::Refuse;
    QMessageBox box(QMessageBox::Question, QStringLiteral("확인"), text, QMessageBox::NoButton, parent);
    QPushButton* drop = box.addButton(drop_strays_button_text(strays), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(include_all_button_text(), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(cancel_button_text(), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    // Escape and closing the box then count as a click on cancel and end in Refuse below.
    box.setEscapeButton(cancel);
    box.exec();
    // The box owns its buttons, so the pointers are compared while it still exists.
    if (box.clickedButton() == drop) return SizeAnswer::DropStrays;
    if (box.clickedButton() == all) return SizeAnswer::All;
    return SizeAnswer::Refuse;
}

bool UiDialogs::ask_landing(QWidget* parent, const QString& text) {
    return ask_yes_no(parent, landing_question_title(), text);
}

bool StandardDialogs::ask_landing(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, landing_question_title(), text, QMessageBox::NoButton, parent);
    QPushButton* proceed = box.addButton(proceed_button_text(), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(cancel_button_text(), QMessageBox::RejectRole);
    // Enter must not accept a doubtful landing by accident, so the default is cancel; only a click
    // on proceed returns true.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == proceed;
}

bool StandardDialogs::ask_stop(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* stop = box.addButton(QStringLiteral("중단"), QMessageBox::DestructiveRole);
    QPushButton* go_on = box.addButton(QStringLiteral("계속"), QMessageBox::RejectRole);
    // Both Enter and Escape keep the conversion running, so stopping it takes a deliberate choice.
    box.setDefaultButton(go_on);
    box.setEscapeButton(go_on);
    box.exec();
    return box.clickedButton() == stop;
}

}  // namespace rastrel
