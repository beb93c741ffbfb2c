/*
 * Builds a complete ID3v2.4 tag in memory: the two text frames are put together first, because the
 * tag header before them must state their total length.
 */
#include "service/Id3Tag.h"

#include <cstdint>
#include <utility>

namespace sonvyr {

namespace {

void AppendSyncSafe(std::string* out, uint32_t value)
{
    out->push_back(static_cast<char>((value >> 21) & 0x7F));
    out->push_back(static_cast<char>((value >> 14) & 0x7F));
    out->push_back(static_cast<char>((value >> 7) & 0x7F));
    out->push_back(static_cast<char>(value & 0x7F));
}

}  // namespace

std::string BuildId3v2Tag(const std::string& title, const std::string& artist)
{
    std::string frames;
    const std::pair<const char*, const std::string*> fields[] = {{"TIT2", &title}, {"TPE1", &artist}};
    for (const auto& field : fields) {
        frames += field.first;
        // One more than the text, for the encoding byte: "Hi" gives 3.
        AppendSyncSafe(&frames, static_cast<uint32_t>(field.second->size() + 1));
        frames.append(2, '\0');  // flags
        frames.push_back(3);     // UTF-8
        frames += *field.second;
    }
    std::string tag = "ID3";
    tag.push_back(4);
    tag.push_back(0);
    tag.push_back(0);
    // Counts the frames without the ten header bytes; two frames of 13 bytes give 26.
    AppendSyncSafe(&tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
}

}  // namespace sonvyr
