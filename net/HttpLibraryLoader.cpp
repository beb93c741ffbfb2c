#include "net/HttpLibrary.h"

#include "system/ProgramModule.h"

HttpLibrary* TheHttpLibrary()
{
    static HttpLibrary* const library = [] {
        auto entry = reinterpret_cast<HttpLibraryEntry>(ProgramModuleEntry(SONVYR_HTTP_MODULE, kHttpLibraryEntry));
        return entry ? entry() : nullptr;
    }();
    return library;
}
