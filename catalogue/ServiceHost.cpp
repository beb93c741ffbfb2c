#include "catalogue/ServiceHost.h"

#include <mutex>
#include <string>

namespace {
std::mutex g_hostMutex;
std::string g_host = SONVYR_SERVICE_HOST;  // the build setting
}

wxString ServiceHost()
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    return wxString::FromUTF8(g_host.c_str());
}

wxString ServiceUrl(const wxString& path)
{
    return "http://" + ServiceHost() + path;
}

void SetServiceHostForTesting(const wxString& host)
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_host = host.utf8_string();
}
