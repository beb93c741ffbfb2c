/*
 * Turns bytes of requests, tags and file names into clean UTF-8. Text of unknown encoding goes
 * through TidyText: DecodeUtf8OrLatin1 yields code points, unwanted ones are replaced or dropped,
 * AppendUtf8 writes the rest back and TrimBlanks cuts the ends. CapText then bounds the length and
 * expects well-formed UTF-8, so it belongs after the tidying. The functions share no state.
 */
#include "service/Text.h"

namespace sonvyr {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool PercentDecode(const std::string& raw, bool plusIsBlank, std::string* decoded)
{
    // Clearing first means raw must not be the same string as *decoded. After a failure *decoded
    // holds the part before the broken escape.
    decoded->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            if (i + 2 >= raw.size())
                return false;
            const int high = HexValue(raw[i + 1]);
            const int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // "%41" gives 4 * 16 + 1 = 65, 'A'. The byte is stored as it is, so "%2B" stays a plus
            // even with plusIsBlank.
            decoded->push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded->push_back(plusIsBlank && raw[i] == '+' ? ' ' : raw[i]);
        }
    }
    return true;
}

bool DecodeUtf8(const std::string& text, std::u32string* out)
{
    std::u32string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t c;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
        } else {
            // A stray continuation byte, C0 or C1 (which could only start overlong forms), or F5
            // and above.
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xC0 | 0x29 =
            // 0xE9.
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        result.push_back(c);
        i += extra + 1;
    }
    // A null out only checks the text; on failure *out is left as it was.
    if (out)
        *out = std::move(result);
    return true;
}

std::u32string DecodeUtf8OrLatin1(const std::string& bytes)
{
    std::u32string text;
    // A single malformed byte makes the whole text Latin-1, valid sequences in it included.
    if (DecodeUtf8(bytes, &text))
        return text;
    text.clear();
    for (unsigned char b : bytes)
        text.push_back(b);
    return text;
}

void AppendUtf8(char32_t c, std::string* out)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC. The value is not checked here: surrogates would be written too.
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Latin1ToUtf8(const std::string& latin1)
{
    std::string utf8;
    utf8.reserve(latin1.size());
    // The unsigned type matters: a negative char would widen to a huge code point.
    for (unsigned char b : latin1)
        AppendUtf8(b, &utf8);
    return utf8;
}

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string TidyText(const std::string& bytes)
{
    std::string tidy;
    tidy.reserve(bytes.size());
    for (char32_t c : DecodeUtf8OrLatin1(bytes)) {
        // Controls become blanks so that words parted by a line break stay apart. Trimming comes
        // last because controls at the ends leave blanks there.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            tidy.push_back(' ');
        else if (c != 0xFEFF && c != 0xFFFE && c != 0xFFFF)
            AppendUtf8(c, &tidy);
    }
    return TrimBlanks(tidy);
}

std::string CapText(const std::string& utf8, size_t mostBytes)
{
    static const std::string ellipsis = "\xe2\x80\xa6";  // …
    if (utf8.size() <= mostBytes)
        return utf8;
    if (mostBytes < ellipsis.size())
        return std::string();
    // Room is kept for the three bytes of the ellipsis. "aééé" is 7 bytes; with a limit of 5, end
    // starts at 2, inside the first é, and steps back to 1, giving "a…".
    size_t end = mostBytes - ellipsis.size();
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.substr(0, end) + ellipsis;
}

}  // namespace sonvyr
