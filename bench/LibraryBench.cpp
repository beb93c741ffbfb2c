// How long the library takes to read at start-up (LibraryStore::Read, the
// check of the song files included) as it grows: 100, 5 000 and 50 000
// songs, each with its file, written first in one transaction. Median of
// five reads, each on a store opened anew.
#include "library/LibraryPaths.h"
#include "library/LibraryStore.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` songs as a long session leaves them: most whole in the playlist,
// one in twenty still loading, a few settings.
bool Fill(library::LibraryStore& store, int count)
{
    return store.Batch([&] {
        for (int i = 1; i <= count; ++i) {
            library::StoredSong song;
            song.id = static_cast<library::SongId>(i);
            song.entryId = "entry-" + std::to_string(i);
            song.queuedTitle = "Chanson numéro " + std::to_string(i) + " — l'artiste";
            const std::string url = "http://localhost:8642/files/" + std::to_string(i) + ".mp3";
            if (!store.AddLoad(song) || !store.Found(song.id, url, 4, {"\"etag\"", "Wed, 21 Oct 2015 07:28:00 GMT"}))
                return false;
            std::ofstream(library::SongFilePath(store.Folder(), song.id), std::ios::binary) << "ID3!";
            if (i % 20 == 0 ? !store.Durable(song.id, 4) : !store.Complete(song.id, 4, url))
                return false;
        }
        return store.SetSettings({{"volume", "70"}, {"page", "1"}});
    });
}

}  // namespace

int main()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/library-bench-XXXXXX";
    if (!mkdtemp(root.data()))
        return 1;
    const int kRuns = 5;
    for (const int count : {100, 5000, 50000}) {
        const std::string folder = root + "/" + std::to_string(count);
        std::string error;
        auto store = library::LibraryStore::Open(folder, &error);
        const Clock::time_point writing = Clock::now();
        if (!store || !Fill(*store, count)) {
            std::fprintf(stderr, "not written: %s\n", store ? store->LastError().c_str() : error.c_str());
            return 1;
        }
        const double written = MillisecondsSince(writing);
        store.reset();
        std::vector<double> reads;
        std::size_t songs = 0;
        for (int run = 0; run < kRuns; ++run) {
            store = library::LibraryStore::Open(folder, &error);
            const Clock::time_point reading = Clock::now();
            const library::LibraryContents contents = store->Read();
            reads.push_back(MillisecondsSince(reading));
            songs = contents.playlist.size();
            store.reset();
        }
        std::sort(reads.begin(), reads.end());
        std::printf("%6d songs: Read() median %8.2f ms (min %.2f, max %.2f; %zu in the playlist), written in one "
                    "transaction in %.0f ms\n",
                    count, reads[kRuns / 2], reads.front(), reads.back(), songs, written);
    }
    std::filesystem::remove_all(root);
    return 0;
}
