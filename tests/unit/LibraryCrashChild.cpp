// A session that keeps its library, run until it is killed: it takes back
// what the last one left, then loads, renames, moves, deletes songs and
// changes its settings at random, as a hurried user would, each time its
// loads tell it something, and writes one byte to its standard output for
// each step. LibraryCrashTest kills it after a random number of steps.
//
//   library_crash_child FOLDER HOST:PORT SEED ENTRIES
#include "catalogue/ServiceHost.h"
#include "library/Library.h"
#include "loading/LoadQueue.h"
#include "model/PlaylistLogic.h"
#include "net/ModuleHttpLibrary.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/ManualDispatcher.h"

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER HOST:PORT SEED ENTRIES\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    SetServiceHostForTesting(argv[2]);
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    const int entries = std::atoi(argv[4]);

    std::string error;
    auto store = library::LibraryStore::Open(argv[1], &error);
    if (!store) {
        std::fprintf(stderr, "library: %s\n", error.c_str());
        return 1;
    }
    ManualDispatcher dispatcher;
    SessionOptions options;
    options.dispatcher = &dispatcher;
    options.http = &ModuleHttpLibrary();
    options.library = std::make_unique<library::Library>(std::move(store));
    Session session(std::move(options));
    session.Restore();
    player::Player& player = session.Player();

    const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    for (;;) {
        // The next news of the loads or of the library, then a step; with
        // nothing under way, the next step at once.
        const bool busy = session.Queue().LoadingCount() + session.Queue().WaitingCount() > 0;
        if (busy && !dispatcher.WaitForWork())
            return 1;  // loads that tell nothing for half a minute: stuck
        dispatcher.RunPending();
        const int count = player.Count();
        switch (pick(10)) {
        case 0:
        case 1:
            if (session.Queue().WaitingCount() < 6) {
                const std::string entry = std::to_string(1 + pick(entries));
                session.Load("Song " + entry, entry);
            }
            break;
        case 2:
            if (count > 0)
                player.Rename(pick(count), wxString::Format(L"Titre é%d", pick(1000)));
            break;
        case 3:
            if (count > 1)
                player.Move(pick(count), static_cast<PlaylistMove>(pick(4)));
            break;
        case 4:
            if (count > 1)
                player.Drop(pick(count), pick(count));
            break;
        case 5:
            if (count > 6)
                player.Delete(pick(count));
            break;
        case 6:
            player.SetVolume(pick(256));
            break;
        case 7:
            session.KeepSettings({{"keywords", "nuit " + std::to_string(pick(100))}, {"page", std::to_string(pick(3))}});
            break;
        default:
            break;  // only the news
        }
        if (write(STDOUT_FILENO, "s", 1) != 1)
            return 1;  // nobody counts the steps any more
    }
}
