/*
 * Decides whether a Host header names this service. The header's characters are checked first,
 * then Canonical reduces it to one spelling, which is compared as text with the loopback names,
 * the address the request came in on and the names stored at construction. The stored names went
 * through Canonical too, so plain equality is enough.
 */
#include "service/HostPolicy.h"

#include "service/Text.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace sonvyr {

namespace {

// A name or address in one spelling: addresses as inet_ntop writes them,
// names in lower case without the final dot; brackets and port dropped.
std::string Canonical(const std::string& hostAndPort)
{
    std::string name = hostAndPort;
    const size_t colon = name.find(':');
    // "[::1]:80" has its closing bracket at index 4, so the three characters from index 1 are
    // kept: "::1".
    if (!name.empty() && name[0] == '[')
        name = name.substr(1, name.find(']') - 1);
    else if (colon != std::string::npos && colon == name.rfind(':'))
        name.erase(colon);  // "name:port"; an IPv6 address without brackets has several colons
    unsigned char address[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN];
    for (int family : {AF_INET, AF_INET6}) {
        // Parsing and writing back merges spellings: "0:0:0:0:0:0:0:1" comes out as "::1".
        if (inet_pton(family, name.c_str(), address) == 1 && inet_ntop(family, address, text, sizeof text))
            return text;
    }
    // Changes ASCII letters only, by hand, so the locale has no say.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

}  // namespace

bool IsSafeHostHeader(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    size_t portStart;
    if (host[0] == '[') {
        const size_t close = host.find(']');
        // A bracket closing at index 1 is "[]", with no address inside.
        if (close == std::string::npos || close == 1)
            return false;
        for (size_t i = 1; i < close; ++i) {
            const char c = host[i];
            if (!(HexValue(c) >= 0 || c == ':' || c == '.'))
                return false;
        }
        portStart = close + 1;
    } else {
        // The first colon ends the name, so a bare "::1" gives 0 here and is refused; an IPv6
        // address needs its brackets.
        portStart = host.find(':');
        if (portStart == std::string::npos)
            portStart = host.size();
        if (portStart == 0)
            return false;
        for (size_t i = 0; i < portStart; ++i) {
            const char c = host[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
                return false;
        }
    }
    if (portStart == host.size())
        return true;
    // After the name or the closing bracket only a colon and one to five digits may follow.
    if (host[portStart] != ':' || portStart + 1 == host.size() || host.size() - portStart - 1 > 5)
        return false;
    for (size_t i = portStart + 1; i < host.size(); ++i) {
        if (host[i] < '0' || host[i] > '9')
            return false;
    }
    return true;
}

bool IsHostName(const std::string& name)
{
    // The first test also refuses an empty name, which reading name[0] relies on.
    return IsSafeHostHeader(name) && name.find_first_of(":[") == std::string::npos && name[0] != '.';
}

bool IsLoopbackAddress(const std::string& address)
{
    const std::string name = Canonical(address);
    in_addr v4;
    return name == "localhost" || name == "::1" ||
           (inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

HostPolicy::HostPolicy(const std::string& boundAddress, const std::vector<std::string>& allowedNames)
{
    m_names.push_back(Canonical(boundAddress));
    for (const std::string& name : allowedNames)
        m_names.push_back(Canonical(name));
}

bool HostPolicy::Allows(const std::string& host, const std::string& localAddress) const
{
    if (!IsSafeHostHeader(host))
        return false;
    const std::string name = Canonical(host);
    return IsLoopbackAddress(name) || name == Canonical(localAddress) ||
           std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

}  // namespace sonvyr
