/*
 * Checks what the program makes of its command line. A table of argument lists goes through Read,
 * which adds the program's name, to ReadCommandLine, and the action and message that come back are
 * compared with the row's. Name turns actions into words, so that a mismatch prints readably. A
 * second test checks the usage and version texts.
 */
#include "desktop/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Taken by value because the program's name is put in front: {"-h"} is read as argc 2 with
// "wxsonvyr-player", "-h". No null pointer follows the last argument here, as one does in main's
// argv, so the reader has to go by the count.
CommandRequest Read(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "wxsonvyr-player");
    return ReadCommandLine(int(arguments.size()), arguments.data());
}

const char* Name(CommandAction action)
{
    switch (action) {
    case CommandAction::kRun:
        return "run";
    case CommandAction::kHelp:
        return "help";
    case CommandAction::kVersion:
        return "version";
    case CommandAction::kRefuse:
        return "refuse";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, a compiler
    // can warn when a new action has no name here.
    return "?";
}

}  // namespace

TEST(CommandLine, EachArgumentIsAnsweredOrLetThroughOrRefused)
{
    const struct {
        std::vector<const char*> arguments;
        CommandAction action;
        // Sought anywhere in the message, and only in rows that expect a refusal; for the others
        // the message itself must be empty.
        const char* problemNames;  // what the refusal quotes
    } cases[] = {
        {{}, CommandAction::kRun, ""},
        {{"--help"}, CommandAction::kHelp, ""},
        {{"-h"}, CommandAction::kHelp, ""},
        {{"--version"}, CommandAction::kVersion, ""},
        // GTK's own options, in both forms, are GTK's.
        {{"--display", ":7"}, CommandAction::kRun, ""},
        {{"--display=:7", "--sync-not-gtk"}, CommandAction::kRefuse, "« --sync-not-gtk »"},
        {{"--class", "Lecteur", "--name=lecteur", "--gtk-module", "x", "--g-fatal-warnings"}, CommandAction::kRun, ""},
        {{"--name", "--version"}, CommandAction::kRun, ""},  // the value is the name's
        {{"--display"}, CommandAction::kRefuse, "« --display » demande une valeur"},
        // The first that decides wins.
        {{"--display", ":1", "--version", "--bogus"}, CommandAction::kVersion, ""},
        {{"--bogus", "--help"}, CommandAction::kRefuse, "option inconnue « --bogus »"},
        {{"--version", "--help"}, CommandAction::kVersion, ""},
        // Unknown options, GTK's debugging ones (not in Debian's GTK), files.
        {{"--helpme"}, CommandAction::kRefuse, "« --helpme »"},
        {{"--gtk-debug=all"}, CommandAction::kRefuse, "« --gtk-debug=all »"},
        {{"-x"}, CommandAction::kRefuse, "option inconnue « -x »"},
        {{"--g-fatal-warnings=1"}, CommandAction::kRefuse, "« --g-fatal-warnings=1 »"},
        {{"song.mp3"}, CommandAction::kRefuse, "argument inattendu « song.mp3 »"},
        {{"-"}, CommandAction::kRefuse, "argument inattendu « - »"},
        {{"--", "--help"}, CommandAction::kRefuse, "argument inattendu « --help »"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* argument : c.arguments)
            line += std::string(" ") + argument;
        const CommandRequest request = Read(c.arguments);
        EXPECT_STREQ(Name(request.action), Name(c.action)) << line;
        if (c.action == CommandAction::kRefuse) {
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // for a message that opens with the program's name and npos otherwise.
            EXPECT_EQ(request.problem.rfind("wxsonvyr-player : ", 0), 0u) << request.problem;
            EXPECT_NE(request.problem.find(c.problemNames), std::string::npos) << line << ": " << request.problem;
            EXPECT_EQ(request.problem.find('\n'), std::string::npos) << "one line";
        } else {
            EXPECT_EQ(request.problem, "") << line;
        }
    }
}

TEST(CommandLine, TheTextsSpeakFrenchAndNameTheVersion)
{
    const std::string usage = UsageText();
    EXPECT_EQ(usage.rfind("Utilisation : wxsonvyr-player [--help] [--version]\n", 0), 0u) << usage;
    for (const char* option : {"--help", "--version", "--display", "--g-fatal-warnings"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(VersionText(), std::string("wxsonvyr-player ") + SONVYR_VERSION + "\n");
}
