#pragma once
// The `rastrel` command line: argument handling and the commands, apart from the process entry so
// that the commands can be driven with any streams.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace rastrel::cli {

// One option of a command (or of the program): defined once, registered with the parser and
// listed in the help with its description.
struct OptionDef {
    QString name;          // without the dashes: "max-tiles"
    QString value;         // the value's name in the help ("N", "PATH"); empty for a flag
    QString description;   // Korean; further lines after '\n' are indented under the first
    bool required = false;  // shown without brackets in the synopsis
    QString short_name;    // a one-letter alias ("h"), or empty
};

// One command: its operands, its options and the help's texts.
struct CommandDef {
    QString name;      // "convert"
    QString operands;  // "DXF [DXF ...]"; the program's command list shows the first word
    QString summary;   // the program's command list
    std::vector<OptionDef> options;  // --help comes with every command and is not listed here
    QString notes;     // the help's text after the option list
};

// The program's own options (before the command) and its commands, in the help's order.
std::vector<OptionDef> program_option_defs();
std::vector<CommandDef> command_defs();

// The help: the program's for an empty or unknown `command`, else the command's. Built from the
// definitions above.
QString usage_text(const QString& command = QString());

struct Streams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool err_is_terminal = false;  // stage texts as one updating status line
};

// Runs the command line `args` (without the program name). Returns the exit status (exit_codes.h).
int run(const QStringList& args, const Streams& streams);

}  // namespace rastrel::cli
