#include "service/PathSafety.h"

#include <filesystem>
#include <system_error>

namespace sonvyr {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

bool DecodeSegment(const std::string& raw, std::string* decoded)
{
    decoded->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(raw[i]);
        if (b == '%') {
            if (i + 2 >= raw.size())
                return false;
            const int high = HexValue(raw[i + 1]);
            const int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0)
                return false;
            b = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        if (b < 0x20 || b == 0x7F || b == '/' || b == '\\')
            return false;
        decoded->push_back(static_cast<char>(b));
    }
    return *decoded != "." && *decoded != "..";
}

}  // namespace

bool SplitRequestTarget(const std::string& target, std::vector<std::string>* segments)
{
    segments->clear();
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (true) {
        size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = path.size();
        const std::string raw = path.substr(start, end - start);
        if (raw.empty() && !last)
            return false;
        std::string decoded;
        if (!DecodeSegment(raw, &decoded))
            return false;
        segments->push_back(std::move(decoded));
        if (last)
            return true;
        start = end + 1;
    }
}

bool IsCatalogueId(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool ParseAudioFileName(const std::string& name, std::string* id)
{
    static const std::string extension = ".mp3";
    if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - extension.size());
    if (!IsCatalogueId(stem))
        return false;
    *id = stem;
    return true;
}

bool IsFileInsideDirectory(const std::string& root, const std::string& candidate)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path realRoot = fs::canonical(root, error);
    if (error)
        return false;
    const fs::path realFile = fs::canonical(candidate, error);
    if (error || !fs::is_regular_file(realFile, error) || error)
        return false;
    auto r = realRoot.begin();
    auto f = realFile.begin();
    for (; r != realRoot.end(); ++r, ++f) {
        if (f == realFile.end() || *r != *f)
            return false;
    }
    return f != realFile.end();
}

bool IsSafeHostHeader(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    size_t portStart;
    if (host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        for (size_t i = 1; i < close; ++i) {
            const char c = host[i];
            if (!(HexValue(c) >= 0 || c == ':' || c == '.'))
                return false;
        }
        portStart = close + 1;
    } else {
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
    if (host[portStart] != ':' || portStart + 1 == host.size() || host.size() - portStart - 1 > 5)
        return false;
    for (size_t i = portStart + 1; i < host.size(); ++i) {
        if (host[i] < '0' || host[i] > '9')
            return false;
    }
    return true;
}

}  // namespace sonvyr
