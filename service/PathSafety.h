#pragma once
// Everything a request path may name is looked up in the catalogue by
// identifier; nothing from a URL ever becomes a file name. These checks
// refuse the paths that try anyway, before any lookup.
#include <string>
#include <vector>

namespace sonvyr {

// Splits a raw request target ("/open/1042?x=1") into its percent-decoded
// segments, dropping the query. Refuses (returns false) a target that does
// not start with '/', an empty segment anywhere but at the end, a bad
// escape, a backslash, a slash, NUL or control byte hidden in an escape,
// and "." or ".." segments, escaped or not.
bool SplitRequestTarget(const std::string& target, std::vector<std::string>* segments);

// A catalogue identifier: 1 to 9 decimal digits.
bool IsCatalogueId(const std::string& text);

// An audio file name of the catalogue, "<id>.mp3"; gives the identifier.
bool ParseAudioFileName(const std::string& name, std::string* id);

// True when `candidate` resolves (symbolic links followed) to a regular
// file inside the directory `root` resolves to.
bool IsFileInsideDirectory(const std::string& root, const std::string& candidate);

}  // namespace sonvyr
