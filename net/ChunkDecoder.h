#pragma once
#include <wx/string.h>

#include <cstddef>
#include <string>

// Turns the chunks of one fetched document into text, one chunk at a time.
// A chunk that is valid UTF-8 is decoded as such; any other chunk is read as
// Windows-1252 (the Western single-byte encoding of the service's older
// pages). A UTF-8 sequence cut by the end of a chunk is held back and decoded
// with the next chunk, so that a letter straddling two reads stays whole. A
// zero byte ends the text of its chunk.
class ChunkDecoder
{
public:
    // The text of this chunk (with any bytes held back from the one before).
    wxString Decode(const char* bytes, std::size_t count);
    // The text of bytes still held back when the document has ended.
    wxString Finish();

private:
    std::string m_pending;  // the start of a UTF-8 sequence cut by the chunk's end
};

// Helpers, public for their tests.
// Length of the longest prefix of `bytes` that ends at a character boundary
// of valid UTF-8, or std::string::npos when the bytes are not valid UTF-8
// (a sequence cut by the end of the bytes does not count as invalid).
std::size_t Utf8CompletePrefix(const std::string& bytes);
wxString DecodeWindows1252(const std::string& bytes);
