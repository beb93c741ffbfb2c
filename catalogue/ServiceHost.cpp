/*
 * Holds the service's address in one string guarded by a mutex; readers get their own wxString
 * built under the lock, and the scheme is looked for afresh on each call by searching for "://".
 */
#include "catalogue/ServiceHost.h"

#include <mutex>
#include <string>

namespace {
std::mutex g_hostMutex;
std::string g_host = SONVYR_SERVICE_HOST;  // the build setting

const wxString kSchemeEnd = "://";
}  // namespace

wxString ServiceHost()
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    return wxString::FromUTF8(g_host.c_str());
}

wxString ServiceHostName()
{
    const wxString host = ServiceHost();
    const size_t scheme = host.find(kSchemeEnd);
    return scheme == wxString::npos ? host : host.substr(scheme + kSchemeEnd.length());
}

wxString ServiceUrl(const wxString& path)
{
    const wxString host = ServiceHost();
    return (host.find(kSchemeEnd) == wxString::npos ? "http://" + host : host) + path;
}

void SetServiceHostForTesting(const wxString& host)
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_host = host.utf8_string();
}
