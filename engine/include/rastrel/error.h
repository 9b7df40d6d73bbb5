#pragma once
// The one error type of a conversion: a one-line message, UTF-8 inside what().

#include <QString>

#include <stdexcept>

namespace rastrel {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The message of any exception as text (UTF-8 decoded).
inline QString error_message(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace rastrel
