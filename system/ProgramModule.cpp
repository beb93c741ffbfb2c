#include "system/ProgramModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The folders of the program's search path, as the dynamic loader reads it
// ($ORIGIN made the program's own folder), in its order.
//
// A module is then opened by its full path: asked by its bare name, the
// loader searches the path of whoever calls dlopen, and under
// AddressSanitizer that is the sanitizer's library, not the program.
std::string FindOnProgramPath(const char* file)
{
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return std::string();
    std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                           &std::free);
    if (!info || dlinfo(program, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
        dlinfo(program, RTLD_DI_SERINFO, info.get()) != 0)
        return std::string();
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const std::string folder = info->dls_serpath[i].dls_name;
        if (folder.empty() || folder[0] != '/')
            continue;  // never the working folder
        const std::string path = folder + "/" + file;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return std::string();
}

}  // namespace

void* ProgramModuleEntry(const char* file, const char* entry)
{
    const std::string path = FindOnProgramPath(file);
    // The loader counts its own references: a module asked again is the
    // one already loaded.
    void* module = dlopen(path.empty() ? file : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* function = module ? dlsym(module, entry) : nullptr;
    if (!function) {
        const char* why = dlerror();  // names the file
        std::fprintf(stderr, "%s\n", why ? why : file);
    }
    return function;
}
