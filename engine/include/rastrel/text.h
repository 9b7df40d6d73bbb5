#pragma once
// Small text helpers shared by the engine and both front ends.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace rastrel {

// The shortest decimal text that reads back to the same double; integral values keep one
// decimal ("180.0"); magnitudes below 1e-4 or from 1e16 up use exponent form ("1e-05", "1e+16").
// "nan", "inf" and "-inf" for the non-finite values.
QString float_text(double value);

// "True" / "False", the form truth values take in log lines.
QString bool_text(bool value);

// Removes every trailing white-space character (blanks, tabs, CR, LF, other Unicode spaces).
QString rstrip(const QString& text);

// `text` with every LF turned into CR LF, the line ends of Windows text files.
std::string lf_to_crlf(const std::string& text);

// Reads a zoom field as a number: a whole number or a decimal number (sign, digits, optional
// fraction and exponent), blanks around it allowed. Anything else, and non-finite values, give
// nothing.
std::optional<double> read_zoom_text(const QString& text);

// The note after a line that was cut: " …[줄이 너무 길어 뒤의 1,048,576바이트를 생략했습니다]".
QString cut_note(std::int64_t dropped_bytes);

// `line` cut to at most `max_bytes` of UTF-8 (at a character's start) with cut_note() after it,
// naming every byte dropped, those of an earlier cut whose note ends the line included; the line
// as it is when it fits.
QString bounded_line(const QString& line, qsizetype max_bytes);

// How many leading bytes of UTF-8 `bytes` fit in `max_bytes` without splitting a character.
qsizetype utf8_prefix_size(const QByteArray& bytes, qsizetype max_bytes);

}  // namespace rastrel
