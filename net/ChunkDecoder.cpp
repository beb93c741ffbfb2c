#include "net/ChunkDecoder.h"

#include <cstring>

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned codes keep their C1 value,
// as browsers do.
const wchar_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Number of bytes of the sequence that `lead` starts, 0 when it cannot start one.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;  // continuation byte, overlong C0/C1, or beyond U+10FFFF
}

// Allowed range of the second byte; it rules out overlong forms, surrogates
// and code points beyond U+10FFFF.
void SecondByteRange(unsigned char lead, unsigned char& low, unsigned char& high)
{
    low = 0x80;
    high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
}

}  // namespace

std::size_t Utf8CompletePrefix(const std::string& bytes)
{
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const int length = SequenceLength(lead);
        if (length == 0)
            return std::string::npos;
        for (int k = 1; k < length; ++k) {
            if (i + k >= size)
                return i;  // cut by the end: valid so far
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            unsigned char low = 0x80, high = 0xBF;
            if (k == 1)
                SecondByteRange(lead, low, high);
            if (c < low || c > high)
                return std::string::npos;
        }
        i += length;
    }
    return size;
}

wxString DecodeWindows1252(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        out += c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<wchar_t>(c);
    }
    return wxString(out);
}

wxString ChunkDecoder::Decode(const char* bytes, std::size_t count)
{
    // A zero byte ends this chunk's text; what follows it is dropped, and
    // nothing of this chunk is carried over.
    const void* zero = std::memchr(bytes, 0, count);
    const bool cut = zero != nullptr;
    if (cut)
        count = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);

    std::string data;
    data.swap(m_pending);
    data.append(bytes, count);

    const std::size_t complete = Utf8CompletePrefix(data);
    if (complete == std::string::npos || (cut && complete != data.size()))
        return DecodeWindows1252(data);
    // Valid so far: hold back a sequence cut by the chunk's end.
    m_pending.assign(data, complete, std::string::npos);
    data.resize(complete);
    return wxString::FromUTF8Unchecked(data.data(), data.size());
}

wxString ChunkDecoder::Finish()
{
    // Bytes still held back never got their end: not UTF-8 after all.
    std::string rest;
    rest.swap(m_pending);
    return DecodeWindows1252(rest);
}
