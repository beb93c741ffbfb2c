#pragma once
// The program's own modules: shared objects in its private folder that hold
// a heavy library (libcurl, SDL) and are loaded when first needed, so that
// the window shows before them. Each is found by its bare file name on the
// program's search path, which is relative to the program's own folder (in
// the build tree and once installed), never the working folder.

// The address of the function `entry` of the module `file`, which is loaded
// by the first call and never unloaded; null when either is missing (the
// reason then goes to stderr). Any thread.
void* ProgramModuleEntry(const char* file, const char* entry);

// The library object that module `file` hands out through `entry` (a
// function taking nothing and returning it); null when it cannot be loaded.
template <typename Library>
Library* ProgramModuleLibrary(const char* file, const char* entry)
{
    auto make = reinterpret_cast<Library* (*)()>(ProgramModuleEntry(file, entry));
    return make ? make() : nullptr;
}
