#pragma once
// The help: about.txt beside the executable, read in the first encoding that fits and shown in a
// modal window.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace rastrel {

// Absolute path of the folder holding the program's executable.
QString get_app_dir();

// Decoders that answer nothing when the bytes are not valid in that encoding.
std::optional<QString> decode_utf8_strict(const QByteArray& bytes);  // one leading BOM dropped
std::optional<QString> decode_cp949_strict(const QByteArray& bytes);  // Korean Windows code page

// CR LF and lone CR become LF.
QString normalize_line_ends(QString text);

// The whole file as UTF-8 (BOM dropped), else code page 949, else Latin-1, with line ends made LF.
// Throws rastrel::Error with the system's message when the file cannot be opened or read.
QString load_text_file_smart(const QString& path);

// The help window: heading, read-only wrapped text with a vertical scroll bar, "닫기".
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    HelpWindow(const QString& content, QWidget* parent);

    QPlainTextEdit* text_area() const { return text_; }
    QPushButton* close_button() const { return close_btn_; }

private:
    QPlainTextEdit* text_;
    QPushButton* close_btn_;
};

}  // namespace rastrel
