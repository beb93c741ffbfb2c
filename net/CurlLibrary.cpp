// The HTTP module's entry: libcurl, started once, behind HttpLibrary.
#include "net/CurlRequest.h"

#include <mutex>

namespace {

class CurlLibrary final : public HttpLibrary
{
public:
    CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    std::unique_ptr<HttpTransport> NewTransport() override
    {
        std::lock_guard<std::mutex> lock(m_trustMutex);
        auto request = std::make_unique<CurlRequest>(m_trustFile);
        if (!request->Usable())
            return nullptr;
        return request;
    }

    std::string SchemeOf(const std::string& url) const override
    {
        std::string scheme;
        CURLU* parsed = curl_url();
        char* part = nullptr;
        if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part && *part) {
            curl_free(part);
            part = nullptr;
            if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part)
                scheme = part;
        }
        curl_free(part);
        curl_url_cleanup(parsed);
        return scheme;
    }

    void TrustForTesting(const std::string& pemFile) override
    {
        std::lock_guard<std::mutex> lock(m_trustMutex);
        m_trustFile = pemFile;
    }

private:
    std::mutex m_trustMutex;
    std::string m_trustFile;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HttpLibrary* SonvyrHttpLibrary()
{
    // Made on the first call (the program loads the module once), kept to
    // the end: libcurl is started once and never stopped.
    static CurlLibrary library;
    return &library;
}
