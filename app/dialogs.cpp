#include "dialogs.h"

#include "result_dialog.h"

#include <QFileDialog>
#include <QMessageBox>

namespace rastrel {

void StandardDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void StandardDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QString StandardDialogs::open_file(QWidget* parent, const QString& title,
                                   const QStringList& filters, const QString& dir) {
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

}  // namespace rastrel
