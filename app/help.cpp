#include "help.h"

#include "rastrel/error.h"
#include "ui_fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace rastrel {

QString get_app_dir() { return QCoreApplication::applicationDirPath(); }

std::optional<QString> decode_utf8_strict(const QByteArray& bytes) {
    // One byte-order mark at the very start is dropped; one anywhere else stays a character
    // (U+FEFF). Stateless: a sequence cut off at the end is an error, not a pending state.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> decode_cp949_strict(const QByteArray& bytes) {
    if (bytes.isEmpty()) return QString();
#ifdef _WIN32
    const int in_len = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, bytes.constData(), in_len, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, bytes.constData(), in_len, wide.data(), n) != n)
        return std::nullopt;
    return QString::fromWCharArray(wide.data(), n);
#else
    // glibc's converter rejects the same sequences as Windows' table: bytes outside the code page,
    // lead bytes without a valid trail byte, and a lead byte cut off at the end.
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    QByteArray out(bytes.size() * 3 + 4, Qt::Uninitialized);
    char* in_ptr = const_cast<char*>(bytes.constData());
    size_t in_left = static_cast<size_t>(bytes.size());
    char* out_ptr = out.data();
    size_t out_left = static_cast<size_t>(out.size());
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const bool ok = rc != static_cast<size_t>(-1) && in_left == 0 &&
                    iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.truncate(out.size() - static_cast<qsizetype>(out_left));
    return QString::fromUtf8(out);
#endif
}

QString normalize_line_ends(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString load_text_file_smart(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Error(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw Error(file.errorString());
    // Read once; each decoding starts from the first byte again.
    if (std::optional<QString> text = decode_utf8_strict(bytes)) return normalize_line_ends(*text);
    if (std::optional<QString> text = decode_cp949_strict(bytes)) return normalize_line_ends(*text);
    return normalize_line_ends(QString::fromLatin1(bytes));
}

HelpWindow::HelpWindow(const QString& content, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("help_window"));
    setWindowTitle(QStringLiteral("도움말 / About"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps the main window from reacting to the mouse until this window is closed.
    setWindowModality(Qt::ApplicationModal);
    resize(720, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("about.txt"), this);
    heading->setObjectName(QStringLiteral("help_heading"));
    heading->setFont(ui_font(11, true));
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addSpacing(6);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("help_text"));
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setUndoRedoEnabled(false);
    text_->setPlainText(content);
    text_->setReadOnly(true);
    layout->addWidget(text_, 1);

    layout->addSpacing(8);
    close_btn_ = new QPushButton(QStringLiteral("닫기"), this);
    close_btn_->setObjectName(QStringLiteral("help_close"));
    close_btn_->setAutoDefault(false);
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close_btn_, 0, Qt::AlignRight);
}

}  // namespace rastrel
