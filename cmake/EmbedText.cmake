# Turns a text file into a C++ source that defines one QString constant holding the file's text
# (UTF-8, LF line ends as stored in the repository). Run in script mode:
#   cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DSYMBOL=... -P EmbedText.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR nbytes "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
# Break the initialiser into lines of 16 bytes to keep compilers and editors happy.
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " body "${body}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <QString>\n"
"namespace ${NAMESPACE} {\n"
"namespace {\n"
"constexpr char kBytes[] = {\n    ${body}'\\0'};\n"
"}\n"
"extern const QString ${SYMBOL};\n"
"const QString ${SYMBOL} = QString::fromUtf8(kBytes, ${nbytes});\n"
"}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
