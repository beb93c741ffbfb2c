#pragma once
// The index of a music folder (see MusicIndex.h) read a record at a time,
// never more than a block and a field of it held at once: it is a file
// like any other, which may be huge or damaged.
#include "service/MusicIndex.h"

#include <cstdio>
#include <string>

namespace sonvyr {

class MusicIndexReader
{
public:
    explicit MusicIndexReader(const std::string& path);
    ~MusicIndexReader();
    MusicIndexReader(const MusicIndexReader&) = delete;
    MusicIndexReader& operator=(const MusicIndexReader&) = delete;

    // The next record in the file's order, its title and artist made
    // TagText again. False at the end of the index, or once it shows damage.
    bool Next(IndexedFile* record);

    // False when there is no index, it is of another format, or it has
    // shown damage: a field past MostIndexFieldBytes, a size or time that
    // is no number, a record cut short.
    bool Usable() const { return m_usable; }

private:
    bool Fill();
    bool AtEnd();
    bool ReadField(std::string* field);

    std::FILE* const m_file;
    std::string m_block;
    size_t m_at = 0;
    bool m_usable = false;
};

}  // namespace sonvyr
