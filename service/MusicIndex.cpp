#include "service/MusicIndex.h"

#include "service/Random.h"
#include "service/SongTags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace sonvyr {

namespace {

// Fields end with a zero byte: paths may hold any other byte, tag text
// holds no control character.
const char* const Header = "sonvyr-music-index 2\n";

// The fields of an index file, one after another, read a block at a time.
class FieldReader
{
public:
    explicit FieldReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rbe")) {}
    ~FieldReader()
    {
        if (m_file)
            std::fclose(m_file);
    }
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;

    explicit operator bool() const { return m_file != nullptr; }

    // Exactly `count` bytes; false at the end.
    bool ReadBytes(size_t count, std::string* out)
    {
        out->clear();
        while (out->size() < count) {
            if (m_at == m_block.size() && !Fill())
                return false;
            const size_t take = std::min(count - out->size(), m_block.size() - m_at);
            out->append(m_block, m_at, take);
            m_at += take;
        }
        return true;
    }

    // The next field (up to its zero byte, left out). False at the end of
    // the file, or for a field past MostIndexFieldBytes (*tooLong set).
    bool Next(std::string* field, bool* tooLong)
    {
        field->clear();
        while (true) {
            if (m_at == m_block.size() && !Fill())
                return false;
            const char* start = m_block.data() + m_at;
            const void* end = std::memchr(start, '\0', m_block.size() - m_at);
            const size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - start) : m_block.size() - m_at;
            if (field->size() + take > MostIndexFieldBytes) {
                *tooLong = true;
                return false;
            }
            field->append(start, take);
            m_at += take;
            if (end) {
                ++m_at;
                return true;
            }
        }
    }

    bool AtEnd()
    {
        return m_at == m_block.size() && !Fill();
    }

private:
    bool Fill()
    {
        m_block.resize(64 * 1024);
        const size_t got = std::fread(&m_block[0], 1, m_block.size(), m_file);
        m_block.resize(got);
        m_at = 0;
        return got > 0;
    }

    std::FILE* const m_file;
    std::string m_block;
    size_t m_at = 0;
};

bool IsNumber(const std::string& text)
{
    return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

bool PathBefore(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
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
    std::snprintf(name, sizeof name, "music-index-%016llx.idx", static_cast<unsigned long long>(HashText(musicDir)));
    return folder + "/" + name;
}

bool IsMusicIndexName(const std::string& name)
{
    const std::string prefix = "music-index-";
    return name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size() + 20 &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16 &&
           name.compare(prefix.size() + 16, 4, ".idx") == 0;
}

bool ReadMusicIndex(const std::string& path, const std::function<void(IndexedFile&&)>& each)
{
    FieldReader reader(path);
    std::string header;
    if (!reader || !reader.ReadBytes(std::strlen(Header), &header) || header != Header)
        return false;
    std::string size, modified;
    bool tooLong = false;
    while (!reader.AtEnd()) {
        IndexedFile known;
        if (!reader.Next(&known.relative, &tooLong) || !reader.Next(&known.real, &tooLong) ||
            !reader.Next(&size, &tooLong) || !reader.Next(&modified, &tooLong) || !reader.Next(&known.title, &tooLong) ||
            !reader.Next(&known.artist, &tooLong) || !IsNumber(size) || !IsNumber(modified))
            return false;
        known.size = std::strtoull(size.c_str(), nullptr, 10);
        known.modified = std::strtoll(modified.c_str(), nullptr, 10);
        known.title = TagText(known.title);
        known.artist = TagText(known.artist);
        each(std::move(known));
    }
    return true;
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
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    {
        // Written as it goes: a large index is never held twice.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << Header;
        for (const IndexedFile& known : index) {
            for (const std::string& field : {known.relative, known.real, std::to_string(known.size),
                                             std::to_string(known.modified), known.title, known.artist}) {
                file.write(field.data(), static_cast<std::streamsize>(field.size()));
                file.put('\0');
            }
        }
        if (!file.flush())
            return std::remove(temporary.c_str()), false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return std::remove(temporary.c_str()), false;
    return true;
}

}  // namespace sonvyr
