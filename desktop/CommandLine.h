#pragma once
// What the program makes of its command line, before any display is opened.
// It takes two options of its own, --help (-h) and --version, and lets the
// options GTK reads at its start (--display, --class, --name, --gtk-module,
// --g-fatal-warnings) through untouched, for the toolkit to hand to GTK.
// Anything else is refused: the program opens no files and has no settings
// on the command line. Arguments are read in order; the first one that
// decides (help, version, a refusal) wins.
#include <string>

enum class CommandAction
{
    kRun,      // start the program
    kHelp,     // print the usage and end
    kVersion,  // print the version and end
    kRefuse,   // print the problem and the usage, end with status 2
};

struct CommandRequest
{
    CommandAction action = CommandAction::kRun;
    std::string problem;  // kRefuse: one line, in French, naming the argument
};

CommandRequest ReadCommandLine(int argc, const char* const argv[]);

// The texts printed, in French as the rest of the program; each ends with a
// newline.
std::string UsageText();
std::string VersionText();  // "wxsonvyr-player 1.0.0"
