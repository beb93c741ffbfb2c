/*
 * Brings the songs' rows and the files in the song folder into agreement. CheckSongFiles walks the
 * rows, measures files through SongFolderCheck, and changes the row or cuts or removes the file.
 * The ids gathered on the way then let RemoveStrays tell which files belong to no row. File names
 * are looked up from one folder descriptor, and removals, cuts and row changes are added to the
 * caller's notes.
 */
#include "library/SongFilesCheck.h"

#include "library/LibraryPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace library {

namespace {

const char kSongSuffix[] = ".mp3";

std::string SongName(SongId id)
{
    return std::to_string(id) + kSongSuffix;
}

// The song folder, opened once: every name below is looked up in it.
class SongFolderCheck
{
public:
    // m_path must stay declared before m_fd: members are initialised in that order, and open reads
    // it.
    SongFolderCheck(const std::string& folder, std::vector<std::string>* notes)
        : m_path(SongFolder(folder)), m_fd(open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
          m_notes(notes)
    {
        if (m_fd < 0)
            Note(m_path, std::string("not read (") + std::strerror(errno) + ")");
    }
    ~SongFolderCheck()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    SongFolderCheck(const SongFolderCheck&) = delete;
    SongFolderCheck& operator=(const SongFolderCheck&) = delete;

    // The file's length; -1 when there is no regular file (a link there is
    // removed: a song's file is never one).
    long long Length(const std::string& name)
    {
        struct stat info;
        if (m_fd < 0 || fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(info.st_mode))
            Remove(name, "a link in place of a song file");
        // After a link is removed, `info` still describes the link, so the result is -1, as if no
        // file had been there.
        return S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
    }

    void Remove(const std::string& name, const char* why)
    {
        if (unlinkat(m_fd, name.c_str(), 0) == 0)
            Note(name, std::string(why) + ", removed");
        else
            Note(name, std::string(why) + ", not removed (" + std::strerror(errno) + ")");
    }

    void CutBack(const std::string& name, std::uint64_t length)
    {
        const int fd = openat(m_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(length)) == 0)
            Note(name, "longer than its durable bytes, cut back to " + std::to_string(length));
        else
            Note(name, std::string("longer than its durable bytes, not cut back (") + std::strerror(errno) + ")");
        if (fd >= 0)
            close(fd);
    }

    // Removes what no row names: song files of no song, temporary files.
    void RemoveStrays(const std::unordered_set<SongId>& known, SongId checkedUpTo)
    {
        // closedir also closes the descriptor it was given, so the listing gets a duplicate and
        // m_fd stays usable for the removals.
        const int listingFd = m_fd < 0 ? -1 : dup(m_fd);
        DIR* listing = listingFd < 0 ? nullptr : fdopendir(listingFd);
        if (!listing) {
            if (listingFd >= 0)
                close(listingFd);
            return;
        }
        // Names are gathered first and removed later, so that the folder does not change under
        // readdir.
        std::vector<std::pair<std::string, const char*>> strays;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            SongId id = 0;
            const std::size_t songName = SongFileNameLength(name, &id);
            if (songName > 0 && id > checkedUpTo)
                continue;  // the run under way's
            // A result shorter than the name means that more characters follow the song part: for
            // a 9-character name, 5 marks a temporary file, even if a row has its id, while 9
            // marks a song file. A result of 0 matches neither test.
            if (songName > 0 && songName < name.size())
                strays.emplace_back(name, "a temporary file");
            else if (songName > 0 && known.count(id) == 0)
                strays.emplace_back(name, "no song of the library");
        }
        closedir(listing);
        for (const auto& [name, why] : strays)
            Remove(name, why);
    }

    void Note(const std::string& name, const std::string& what)
    {
        // The note about the folder itself passes m_path as its name, which must not be prefixed
        // with itself.
        m_notes->push_back((name == m_path ? name : m_path + "/" + name) + ": " + what);
    }

private:
    const std::string m_path;
    const int m_fd;
    std::vector<std::string>* const m_notes;
};

}  // namespace

std::vector<std::size_t> CheckSongFiles(const std::string& folder, std::vector<StoredSong>& songs,
                                        std::vector<std::string>* notes, SongId checkedUpTo)
{
    SongFolderCheck files(folder, notes);
    std::vector<std::size_t> changed;
    std::unordered_set<SongId> known;
    known.reserve(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        StoredSong& song = songs[i];
        // Recorded before the skips below, so that the file of a Missing song still counts as
        // named by a row.
        known.insert(song.id);
        if (song.state == StoredState::Missing || song.id > checkedUpTo)
            continue;
        const std::string name = SongName(song.id);
        const long long length = files.Length(name);
        if (song.state == StoredState::Waiting) {
            if (length >= 0)
                files.Remove(name, "the file of a song not found yet");
            continue;
        }
        // A Partial song with 0 durable bytes and no file has lost nothing and keeps its state.
        const bool gone = length < 0 && (song.state == StoredState::Complete || song.durableBytes > 0);
        // The test for -1 comes before the cast, which would turn it into a huge length.
        const bool shorter = length >= 0 && static_cast<std::uint64_t>(length) < song.durableBytes;
        if (gone || (shorter && song.state == StoredState::Complete)) {
            files.Note(name, std::string(gone ? "gone" : "shorter than its durable bytes") + ", song missing");
            song.state = StoredState::Missing;
            changed.push_back(i);
        } else if (shorter) {
            files.Note(name, "shorter than its durable bytes, resumes from " + std::to_string(length));
            // With 1000 durable bytes recorded and 600 in the file, the song goes on from 600.
            song.durableBytes = static_cast<std::uint64_t>(length);
            changed.push_back(i);
        } else if (length >= 0 && static_cast<std::uint64_t>(length) > song.durableBytes) {
            // The row is already right here, so its index is not returned.
            files.CutBack(name, song.durableBytes);
        }
    }
    files.RemoveStrays(known, checkedUpTo);
    return changed;
}

}  // namespace library
