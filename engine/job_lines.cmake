# Writes the engine's header of the job protocol's lines from the table the job script reads:
#     cmake -DTABLE=qgis_job/job_lines.json -DHEADER=rastrel/job_lines.h -P job_lines.cmake
# Run by the build whenever the table changes (engine/CMakeLists.txt); the header is never
# checked in.

file(READ "${TABLE}" json)
string(JSON count LENGTH "${json}" lines)
math(EXPR last "${count} - 1")

# A C++ string literal's body: backslashes and quotes escaped.
function(cxx_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(constants "")
set(rows "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" lines ${i} name)
  string(JSON text GET "${json}" lines ${i} text)
  string(JSON from GET "${json}" lines ${i} from)
  string(JSON meaning GET "${json}" lines ${i} meaning)
  string(JSON whole ERROR_VARIABLE no_whole GET "${json}" lines ${i} whole)
  string(JSON echo ERROR_VARIABLE no_echo GET "${json}" lines ${i} echo)
  if(no_whole OR NOT whole)
    set(whole false)
  else()
    set(whole true)
  endif()
  if(no_echo OR NOT echo)
    set(echo false)
  else()
    set(echo true)
  endif()
  if(from STREQUAL "job")
    set(from "From::Job")
  elseif(from STREQUAL "host")
    set(from "From::Host")
  else()
    message(FATAL_ERROR "${TABLE}: line ${name}: 'from' is neither job nor host: ${from}")
  endif()
  if(NOT name MATCHES "^[A-Z][A-Z0-9_]*$")
    message(FATAL_ERROR "${TABLE}: '${name}' is not a constant's name")
  endif()
  cxx_text(text "${text}")
  string(REPLACE "\n" " " meaning "${meaning}")
  string(APPEND constants "// ${meaning}\ninline const QString ${name} = QStringLiteral(\"${text}\");\n")
  string(APPEND rows "    {\"${name}\", u\"${text}\", ${whole}, ${from}, ${echo}},\n")
endforeach()

set(content "#pragma once
// The lines of the job protocol, written by the build from qgis_job/job_lines.json (which also
// says what each line means and how the size question goes to the job and back). Do not edit.

#include <QString>
#include <QStringView>

namespace rastrel::job_lines {

${constants}
enum class From { Job, Host };

struct Form {
    const char* name;
    QStringView text;  // the line's start, or the whole line when `whole`
    bool whole;
    From from;         // Job: on the child's standard output; Host: on its standard input
    bool echo;         // repeats names or paths the user chose
};

inline constexpr Form ALL[] = {
${rows}};

}  // namespace rastrel::job_lines
")

file(WRITE "${HEADER}" "${content}")
