#pragma once
// A folder only its user can enter, such as the one that holds the bundled
// catalogue's Unix socket: nobody else can connect there, nor put a listener
// of their own in its place.
#include <string>

// True when `path` is itself a folder (not a link to one), owned by this
// process's effective user, that gives group and others no access at all
// (mode 0700 or narrower).
bool IsPrivateFolder(const std::string& path);
