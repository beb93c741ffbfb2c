#pragma once
// Making the library's folders: this user's alone, never through a link.
#include <string>

namespace library {

// Makes `path` (and its missing parents) with mode 0700, or takes the folder
// already there when it is a real folder of this user's own, narrowing its
// mode to 0700. False, with `*error` in French, when it is a link, not a
// folder, another user's, or cannot be made.
bool MakeOwnFolder(const std::string& path, std::string* error);

}  // namespace library
