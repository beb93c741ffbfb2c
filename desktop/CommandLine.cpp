/*
 * Turns the arguments into one decision and supplies the texts to print for it, without printing
 * or opening anything itself. ReadCommandLine walks argv once from index 1 and only reads it, so
 * GTK's options are checked and stepped over but remain there for the toolkit. Each refusal is
 * built by the same helper, which puts the program's name in front.
 */
#include "desktop/CommandLine.h"

namespace {

const char* const kProgram = "wxsonvyr-player";

// GTK 3's own options, as gtk_init reads them (Debian's GTK lists no
// debugging ones). GTK takes a value either as "--display=:1" or as the
// next argument.
const char* const kGtkOptionsWithValue[] = {"--display", "--class", "--name", "--gtk-module"};
const char* const kGtkFlags[] = {"--g-fatal-warnings"};

// A text shorter than the start compares unequal, so no length check is needed first.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

CommandRequest Refusal(const std::string& problem)
{
    return {CommandAction::kRefuse, std::string(kProgram) + " : " + problem};
}

}  // namespace

CommandRequest ReadCommandLine(int argc, const char* const argv[])
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        // An empty argument and a lone "-" are refused like a file name, and so is whatever
        // follows "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-')
            return Refusal("argument inattendu « " + argument + " » (le programme n'ouvre aucun fichier)");
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help")
            return {CommandAction::kHelp, {}};
        if (argument == "--version")
            return {CommandAction::kVersion, {}};
        bool known = false;
        for (const char* flag : kGtkFlags)
            known = known || argument == flag;
        for (const char* option : kGtkOptionsWithValue) {
            // The "=" belongs to the prefix, so "--names" does not pass for "--name".
            if (StartsWith(argument, std::string(option) + "=")) {
                known = true;
            } else if (argument == option) {
                // In last place there is no value to skip: with {prog, --display}, i is 1 and argc
                // 2, so 2 >= 2 refuses it.
                if (i + 1 >= argc)
                    return Refusal("l'option « " + argument + " » demande une valeur");
                ++i;  // the value, whatever it looks like, is GTK's
                known = true;
            }
        }
        if (!known)
            return Refusal("option inconnue « " + argument + " »");
    }
    // The defaults mean kRun with no problem.
    return {};
}

std::string UsageText()
{
    return std::string("Utilisation : ") + kProgram +
           " [--help] [--version]\n"
           "Cherche dans le catalogue musical Sonvyr, télécharge des morceaux et les fait écouter.\n"
           "\n"
           "  -h, --help     affiche cette aide et s'arrête\n"
           "      --version  affiche la version et s'arrête\n"
           "\n"
           "Une seule copie du programme tourne par session : la lancer de nouveau\n"
           "montre la fenêtre de celle qui tourne. Les options de GTK (--display,\n"
           "--class, --name, --gtk-module, --g-fatal-warnings) sont acceptées.\n";
}

std::string VersionText()
{
    return std::string(kProgram) + " " + SONVYR_VERSION + "\n";
}
