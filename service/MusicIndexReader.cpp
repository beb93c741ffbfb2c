/*
 * Reads a file of NUL-ended fields, six to a record, through a buffer refilled a block at a time.
 * The constructor loads the first block and checks the header at its front; Next then takes its
 * fields through ReadField, which asks AtEnd for more bytes whenever the block is used up. Once
 * m_usable is false, Next reads nothing more.
 */
#include "service/MusicIndexReader.h"

#include "service/SongTags.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sonvyr {

namespace {

constexpr size_t BlockBytes = 64 * 1024;

bool IsNumber(const std::string& text)
{
    return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

MusicIndexReader::MusicIndexReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rbe"))
{
    const size_t headerBytes = std::strlen(MusicIndexHeader);
    m_usable = m_file && Fill() && m_block.size() >= headerBytes && m_block.compare(0, headerBytes, MusicIndexHeader) == 0;
    m_at = headerBytes;
}

MusicIndexReader::~MusicIndexReader()
{
    if (m_file)
        std::fclose(m_file);
}

bool MusicIndexReader::Next(IndexedFile* record)
{
    // Running out of bytes here, between records, is the normal end and leaves m_usable true;
    // running out inside a record makes ReadField fail and clears it.
    if (!m_usable || AtEnd())
        return false;
    std::string size, modified;
    m_usable = ReadField(&record->relative) && ReadField(&record->real) && ReadField(&size) && ReadField(&modified) &&
               ReadField(&record->title) && ReadField(&record->artist) && IsNumber(size) && IsNumber(modified);
    if (!m_usable)
        return false;
    record->size = std::strtoull(size.c_str(), nullptr, 10);
    record->modified = std::strtoll(modified.c_str(), nullptr, 10);
    record->title = TagText(record->title);
    record->artist = TagText(record->artist);
    return true;
}

bool MusicIndexReader::Fill()
{
    m_block.resize(BlockBytes);
    const size_t got = std::fread(&m_block[0], 1, m_block.size(), m_file);
    m_block.resize(got);
    m_at = 0;
    return got > 0;
}

// A used-up block is refilled before the end is reported. The refill overwrites m_block and resets
// m_at, so no pointer into the block may be kept across this call.
bool MusicIndexReader::AtEnd()
{
    return m_at == m_block.size() && !Fill();
}

bool MusicIndexReader::ReadField(std::string* field)
{
    field->clear();
    while (true) {
        if (AtEnd())
            return false;
        const char* start = m_block.data() + m_at;
        const void* end = std::memchr(start, '\0', m_block.size() - m_at);
        const size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - start) : m_block.size() - m_at;
        // Tested before the append, because a field may span several blocks and grow with each.
        if (field->size() + take > MostIndexFieldBytes)
            return false;
        field->append(start, take);
        m_at += take;
        if (end) {
            ++m_at;
            return true;
        }
    }
}

}  // namespace sonvyr
