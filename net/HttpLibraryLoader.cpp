/*
 * Fetches the module's HTTP library once, for all callers.
 */
#include "net/HttpLibrary.h"

#include "system/ProgramModule.h"

HttpLibrary* TheHttpLibrary()
{
    // Concurrent first callers wait for this initialiser.
    static HttpLibrary* const library = ProgramModuleLibrary<HttpLibrary>(SONVYR_HTTP_MODULE, kHttpLibraryEntry);
    return library;
}
