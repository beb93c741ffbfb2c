#include "net/HttpLibrary.h"

#include <dlfcn.h>

#include <cstdio>

HttpLibrary* TheHttpLibrary()
{
    // By its bare name, from the program's own search path (its private
    // folder, set at build and install time), never from the working
    // folder. Loaded once and never unloaded.
    static HttpLibrary* const library = []() -> HttpLibrary* {
        void* module = dlopen(SONVYR_HTTP_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "HTTP: %s\n", dlerror());
            return nullptr;
        }
        auto entry = reinterpret_cast<HttpLibraryEntry>(dlsym(module, kHttpLibraryEntry));
        if (!entry) {
            std::fprintf(stderr, "HTTP: %s\n", dlerror());
            return nullptr;
        }
        return entry();
    }();
    return library;
}
