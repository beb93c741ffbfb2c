/*
 * Forwards each HttpLibrary call to the object that ProgramModuleLibrary yields, and falls back to
 * a null transport, an empty scheme or no action when it yields null.
 */
#include "net/ModuleHttpLibrary.h"

#include "system/ProgramModule.h"

namespace {

HttpLibrary* Module()
{
    // Being a function-local static, it is set once even when several threads arrive together; a
    // null result is kept too, so a failed load is not tried again.
    static HttpLibrary* const library = ProgramModuleLibrary<HttpLibrary>(SONVYR_HTTP_MODULE, kHttpLibraryEntry);
    return library;
}

// Hands every call to the module's library, loading it on the first.
class ModuleLibrary final : public HttpLibrary
{
public:
    std::unique_ptr<HttpTransport> NewTransport() override
    {
        HttpLibrary* library = Module();
        return library ? library->NewTransport() : nullptr;
    }

    std::string SchemeOf(const std::string& url) const override
    {
        const HttpLibrary* library = Module();
        return library ? library->SchemeOf(url) : std::string();
    }

    void TrustForTesting(const std::string& pemFile) override
    {
        if (HttpLibrary* library = Module())
            library->TrustForTesting(pemFile);
    }
};

}  // namespace

HttpLibrary& ModuleHttpLibrary()
{
    static ModuleLibrary library;
    return library;
}

void LoadHttpModule()
{
    Module();
}
