#pragma once
// The service's text helpers: one percent-decoder for every part of a
// request, one UTF-8 reader, and one tidying of text that comes from
// outside (tags, file names) before it goes into pages and playlists.
#include <cstddef>
#include <string>

namespace sonvyr {

// The value of one hexadecimal digit, or -1.
int HexValue(char c);

// Decodes %XX escapes (either case); with `plusIsBlank`, as in form values,
// '+' stands for a blank. False on a broken escape ("%", "%4", "%zz").
bool PercentDecode(const std::string& raw, bool plusIsBlank, std::string* decoded);

// UTF-8 text to code points; false when `text` is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
bool DecodeUtf8(const std::string& text, std::u32string* out);

// Code points of bytes in an unknown encoding: UTF-8 when they are
// well-formed UTF-8, else ISO-8859-1.
std::u32string DecodeUtf8OrLatin1(const std::string& bytes);

// One code point as UTF-8, appended to `out`.
void AppendUtf8(char32_t c, std::string* out);

// ISO-8859-1 bytes to UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);

// The text without the blanks (' ' only) at its start and end.
std::string TrimBlanks(const std::string& text);

// Bytes in an unknown encoding made fit for any page or XML document: read
// as DecodeUtf8OrLatin1 reads them (as the request words are); control characters become blanks, the code points
// that are no text (U+FEFF, U+FFFE, U+FFFF) go, and so do the blanks at
// both ends: clients drop leading blanks from the titles they read.
std::string TidyText(const std::string& bytes);

// UTF-8 text of at most `mostBytes` bytes: longer text is cut after a
// whole character and ends with "…".
std::string CapText(const std::string& utf8, size_t mostBytes);

}  // namespace sonvyr
