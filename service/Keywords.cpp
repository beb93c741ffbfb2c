#include "service/Keywords.h"

namespace sonvyr {

namespace {

bool IsAllowedAccent(char32_t c)
{
    switch (c) {
    case U'à': case U'â': case U'ä': case U'ç': case U'è': case U'é': case U'ê':
    case U'ë': case U'î': case U'ï': case U'ô': case U'ù': case U'û':
        return true;
    default:
        return false;
    }
}

}  // namespace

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
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return false;
        result.push_back(c);
        i += extra + 1;
    }
    if (out)
        *out = std::move(result);
    return true;
}

std::u32string DecodeRequestBytes(const std::string& bytes)
{
    std::u32string text;
    if (DecodeUtf8(bytes, &text))
        return text;
    text.clear();
    for (unsigned char b : bytes)
        text.push_back(b);
    return text;
}

std::string NormalizeForSearch(const std::u32string& text)
{
    std::string normalized;
    normalized.reserve(text.size());
    for (char32_t c : text) {
        // Accented capitals too (É as é), so that "Été" in a title is found
        // by "été"; the program itself never sends a capital.
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c += 0x20;
        const bool allowed = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || IsAllowedAccent(c);
        normalized.push_back(allowed ? static_cast<char>(c) : '_');
    }
    return normalized;
}

std::string NormalizeUtf8ForSearch(const std::string& utf8)
{
    return NormalizeForSearch(DecodeRequestBytes(utf8));
}

std::vector<std::string> SplitWords(const std::string& normalized)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= normalized.size()) {
        size_t end = normalized.find('_', start);
        if (end == std::string::npos)
            end = normalized.size();
        if (end > start)
            words.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool MatchesWords(const std::vector<std::string>& words, const std::string& normalizedTitle,
                  const std::string& normalizedArtist)
{
    for (const std::string& word : words) {
        if (normalizedTitle.find(word) == std::string::npos && normalizedArtist.find(word) == std::string::npos)
            return false;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& latin1)
{
    std::string utf8;
    utf8.reserve(latin1.size());
    for (unsigned char b : latin1) {
        if (b < 0x80) {
            utf8.push_back(static_cast<char>(b));
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return utf8;
}

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string EscapeNormalizedForPath(const std::string& normalized)
{
    static const char hex[] = "0123456789abcdef";
    std::string path;
    for (unsigned char b : normalized) {
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_') {
            path.push_back(static_cast<char>(b));
        } else {
            path.push_back('%');
            path.push_back(hex[b >> 4]);
            path.push_back(hex[b & 0xF]);
        }
    }
    return path;
}

}  // namespace sonvyr
