/*
 * Turns text into a plain form for searching, splits it into words and matches these against
 * titles and artists. The normalized form has one byte per character: a-z, 0-9, a few accented
 * letters in Latin-1, and '_' for the rest. Titles and requests must both go through it, since
 * matching compares bytes.
 */
#include "service/Keywords.h"

#include "service/Text.h"

#include <algorithm>

namespace sonvyr {

namespace {

// All of these lie below 0x100, which lets NormalizeForSearch store each in a single byte.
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

std::u32string DecodeRequestBytes(const std::string& bytes)
{
    return DecodeUtf8OrLatin1(bytes);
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
        // Skips the empty pieces between separators: "_a__b" gives "a" and "b".
        if (end > start)
            words.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::vector<std::string> SearchWords(const std::vector<std::string>& words)
{
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        // Once the list is full, later words are not looked at, even longer ones.
        if (kept.size() == MostSearchWords)
            break;
        // A text containing "carte" also contains "car", so "car" adds nothing after it; repeated
        // words drop out the same way.
        const bool implied = std::any_of(kept.begin(), kept.end(), [&](const std::string& other) {
            return other.find(word) != std::string::npos;
        });
        if (implied)
            continue;
        // A longer word makes the shorter ones inside it needless.
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const std::string& other) { return word.find(other) != std::string::npos; }),
                   kept.end());
        kept.push_back(word);
    }
    // Longest first; words of equal length keep the order they came in.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return kept;
}

// Each word may be found in either field, also inside a longer word. An empty list matches
// everything.
bool MatchesWords(const std::vector<std::string>& words, const std::string& normalizedTitle,
                  const std::string& normalizedArtist)
{
    for (const std::string& word : words) {
        if (normalizedTitle.find(word) == std::string::npos && normalizedArtist.find(word) == std::string::npos)
            return false;
    }
    return true;
}

std::string EscapeNormalizedForPath(const std::string& normalized)
{
    static const char hex[] = "0123456789abcdef";
    std::string path;
    for (unsigned char b : normalized) {
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_') {
            path.push_back(static_cast<char>(b));
        } else {
            // Accented letters are escaped from their single Latin-1 byte, not from UTF-8: é
            // becomes %e9.
            path.push_back('%');
            path.push_back(hex[b >> 4]);
            path.push_back(hex[b & 0xF]);
        }
    }
    return path;
}

}  // namespace sonvyr
