#pragma once
// Which names the service answers to. A web page the user visits could make
// its own name point at this machine (DNS rebinding) and then read the
// catalogue, the user's file names and music through the browser; such
// requests carry that name in their Host header and are refused.
#include <string>
#include <vector>

namespace sonvyr {

// A Host header fit to be written back into pages: a name, an IPv4 address
// or a bracketed IPv6 address, with an optional port. Anything else could
// inject markup.
bool IsSafeHostHeader(const std::string& host);

// A name (or IPv4 address) that --allow-host accepts: no port, no brackets.
bool IsHostName(const std::string& name);

// "localhost", 127.0.0.0/8 and ::1, bracketed or not.
bool IsLoopbackAddress(const std::string& address);

class HostPolicy
{
public:
    // `boundAddress` is the address the service listens on; `allowedNames`
    // are further names it answers to (checked with IsHostName).
    HostPolicy(const std::string& boundAddress, const std::vector<std::string>& allowedNames);

    // May a request with this Host header ("name[:port]"), received on the
    // local address `localAddress`, be answered? Loopback names, the bound
    // address, the address the request came in on (an address cannot be
    // rebound) and the allowed names may.
    bool Allows(const std::string& host, const std::string& localAddress) const;

private:
    std::vector<std::string> m_names;  // as Canonical() gives them
};

}  // namespace sonvyr
