/*
 * Formats and parses small texts: numbers and booleans in Python's spelling, zoom input, line
 * endings and lines cut to a byte limit. Cutting works as a chain: bounded_line measures the UTF-8
 * form, utf8_prefix_size finds a cut that splits no character, and cut_note states how many bytes
 * went. bounded_line recognises that note when it meets the line again and adds the earlier count
 * to the new one.
 */
#include "rastrel/text.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace rastrel {

QString float_text(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Both zeros compare equal to 0.0, so only the sign bit tells -0.0 apart.
    if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits and their decimal exponent, from the scientific form.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    // 1234.5 arrives as "1.2345e+03" and leaves digits "12345" with exp10 3.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    const int ndigits = static_cast<int>(digits.size());

    std::string out;
    // Exponents from -4 to 15 are written out: 0.0001 stays "0.0001", while 0.00001 becomes
    // "1e-05" and 1e16 becomes "1e+16".
    if (exp10 < -4 || exp10 >= 16) {
        out = digits.substr(0, 1);
        if (ndigits > 1) out += '.' + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    } else if (exp10 < 0) {
        // 0.00123 has exp10 -3 and digits "123": two zeros follow the point.
        out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else if (exp10 + 1 >= ndigits) {
        // 1200 has digits "12" and exp10 3, so 3 + 1 - 2 = 2 zeros are added, giving "1200.0".
        out = digits + std::string(static_cast<size_t>(exp10 + 1 - ndigits), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<size_t>(exp10 + 1)) + '.' +
              digits.substr(static_cast<size_t>(exp10 + 1));
    }
    if (negative) out.insert(out.begin(), '-');
    return QString::fromLatin1(out.c_str());
}

QString bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString rstrip(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

std::string lf_to_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 1);
    for (char c : text) {
        // Expects bare LF line ends: the character before is not looked at, so "\r\n" would become
        // "\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::optional<double> read_zoom_text(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // "1e999" matches the pattern but is too large for a double, and ends here.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString cut_note(std::int64_t dropped_bytes) {
    return QStringLiteral(" …[줄이 너무 길어 뒤의 %1바이트를 생략했습니다]")
        .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(dropped_bytes)));
}

qsizetype utf8_prefix_size(const QByteArray& bytes, qsizetype max_bytes) {
    if (bytes.size() <= max_bytes) return bytes.size();
    // A negative limit counts as 0. For "a가" (1 + 3 bytes) and a limit of 3, k steps back from 3
    // over two continuation bytes to 1, keeping just "a".
    qsizetype k = std::max<qsizetype>(max_bytes, 0);
    // bytes[k] is the first byte left out: a continuation byte belongs to the character before.
    while (k > 0 && (static_cast<unsigned char>(bytes.at(k)) & 0xC0) == 0x80) --k;
    return k;
}

QString bounded_line(const QString& line, qsizetype max_bytes) {
    // A rough test first: a line of fewer characters than max_bytes / 3 always fits.
    if (line.size() * 3 <= max_bytes) return line;
    // Must keep matching the text cut_note() writes, commas included; otherwise a second cut would
    // lose the earlier count.
    static const QRegularExpression earlier(
        QStringLiteral(" …\\[줄이 너무 길어 뒤의 ([0-9,]+)바이트를 생략했습니다\\]$"));
    QString body = line;
    std::int64_t dropped = 0;
    const QRegularExpressionMatch m = earlier.match(line);
    if (m.hasMatch()) {
        body = line.left(m.capturedStart());
        dropped = m.captured(1).remove(QLatin1Char(',')).toLongLong();
    }
    const QByteArray bytes = body.toUtf8();
    // Only the body is measured, so a line already cut to this limit comes back unchanged. The
    // note itself comes on top of max_bytes.
    if (bytes.size() <= max_bytes) return line;
    const qsizetype kept = utf8_prefix_size(bytes, max_bytes);
    // A 100-byte ASCII body with an earlier note of 1,000 and a limit of 80 ends with a note of
    // 1,020.
    return QString::fromUtf8(bytes.left(kept)) + cut_note(dropped + (bytes.size() - kept));
}

}  // namespace rastrel
