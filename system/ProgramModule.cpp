#include "system/ProgramModule.h"

#include <dlfcn.h>

#include <cstdio>

void* ProgramModuleEntry(const char* file, const char* entry)
{
    // The loader counts its own references: a module asked again is the
    // one already loaded.
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    void* function = module ? dlsym(module, entry) : nullptr;
    if (!function) {
        const char* why = dlerror();  // names the file
        std::fprintf(stderr, "%s\n", why ? why : file);
    }
    return function;
}
