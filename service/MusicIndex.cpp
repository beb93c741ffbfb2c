/*
 * Keeps the index of a music folder on disk and defines the path order that the scan and the index
 * share. Reading passes records on one by one and judges the file only at the end, while writing
 * builds a temporary file and renames it over the old one. File names come from a hash of the
 * music folder's path, so each folder finds its own index again.
 */
#include "service/MusicIndex.h"

#include "service/MusicIndexReader.h"
#include "service/Random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace sonvyr {

bool PathBefore(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // '/' counts as 0, below every byte a name can hold: in "a/x" against "a b/x" the second
        // characters compare as 0 and 32, where plain byte order would put the space first.
        // Unsigned bytes keep accented names after ASCII.
        const unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
        const unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

std::string MusicIndexPath(const std::string& folder, const std::string& musicDir)
{
    char name[64];
    // Padded to 16 hex digits, the length IsMusicIndexName looks for.
    std::snprintf(name, sizeof name, "music-index-%016llx.idx", static_cast<unsigned long long>(HashText(musicDir)));
    return folder + "/" + name;
}

bool IsMusicIndexName(const std::string& name)
{
    const std::string prefix = "music-index-";
    // At least 12 + 16 + 4 = 32 characters, with exactly 16 hex digits before ".idx". Whatever
    // follows is accepted, which lets the ".tmp-" names through.
    return name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size() + 20 &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16 &&
           name.compare(prefix.size() + 16, 4, ".idx") == 0;
}

bool ReadMusicIndex(const std::string& path, const std::function<void(IndexedFile&&)>& each)
{
    MusicIndexReader reader(path);
    IndexedFile known;
    while (reader.Next(&known))
        each(std::move(known));
    // Asked after the last record, since damage may show only then; by that time `each` has
    // already had the earlier ones.
    return reader.Usable();
}

MusicIndex ReadMusicIndex(const std::string& path)
{
    MusicIndex index;
    if (!ReadMusicIndex(path, [&index](IndexedFile&& known) { index.push_back(std::move(known)); }))
        return MusicIndex();  // damaged: read every file again
    const auto before = [](const IndexedFile& a, const IndexedFile& b) { return PathBefore(a.relative, b.relative); };
    if (!std::is_sorted(index.begin(), index.end(), before))
        std::sort(index.begin(), index.end(), before);
    index.shrink_to_fit();
    return index;
}

bool WriteMusicIndex(const std::string& path, const MusicIndex& index)
{
    // In the same folder, so the rename stays within one file system; the process id keeps two
    // services from writing the same temporary file.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    {
        // Written as it goes: a large index is never held twice.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << MusicIndexHeader;
        for (const IndexedFile& known : index) {
            for (const std::string& field : {known.relative, known.real, std::to_string(known.size),
                                             std::to_string(known.modified), known.title, known.artist}) {
                file.write(field.data(), static_cast<std::streamsize>(field.size()));
                file.put('\0');
            }
        }
        // A failed open or write leaves the stream in error, so this one check covers them all.
        // The block then closes the file before the rename.
        if (!file.flush())
            return std::remove(temporary.c_str()), false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return std::remove(temporary.c_str()), false;
    return true;
}

}  // namespace sonvyr
