#pragma once
// How the catalogue and the search requests meet: both sides are reduced to
// the same alphabet before a song's title or artist is compared with the
// words of a request.
#include <string>
#include <vector>

namespace sonvyr {

// Bytes of a request path (after percent-decoding) to code points: UTF-8
// when they are well-formed UTF-8, else ISO-8859-1 (the program sends its
// accented letters as %e9-style Latin-1 escapes; browsers send UTF-8).
std::u32string DecodeRequestBytes(const std::string& bytes);

// The program's keyword normalisation: capitals lower-cased, every character
// outside a-z, 0-9 and àâäçèéêëîïôùû turned into '_'. Unlike the program it
// also lower-cases accented capitals (É as é), which the program turns into
// '_' before sending, so a title "Été" is found by "été" as well as by the
// program's "_té". The result is ISO-8859-1 bytes.
std::string NormalizeForSearch(const std::u32string& text);
// The same for bytes read as DecodeRequestBytes reads them: UTF-8 when
// well-formed, else ISO-8859-1.
std::string NormalizeUtf8ForSearch(const std::string& utf8);

// The words of a normalised text: split on '_', empty words dropped.
std::vector<std::string> SplitWords(const std::string& normalized);

// The most words a search looks for: the first ones, once repeated words
// and words found inside longer ones are dropped (they add nothing). A
// request of thousands of words costs no more than one of eight.
constexpr size_t MostSearchWords = 8;

// The words a search looks for (see MostSearchWords), longest first.
std::vector<std::string> SearchWords(const std::vector<std::string>& words);

// True when every word occurs in the normalised title or in the normalised
// artist. No words match everything.
bool MatchesWords(const std::vector<std::string>& words, const std::string& normalizedTitle,
                  const std::string& normalizedArtist);

// A normalised text as a path segment: a-z, 0-9 and '_' as they are, every
// other byte as a lower-case %xx escape (é as %e9), as the program sends it.
std::string EscapeNormalizedForPath(const std::string& normalized);

}  // namespace sonvyr
