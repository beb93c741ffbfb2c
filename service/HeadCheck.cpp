#include "service/HeadCheck.h"

#include <strings.h>

namespace sonvyr {

int RefuseHead(const std::string& requestLine, const HeadFields& fields, size_t mostBytes)
{
    const size_t lineBytes = requestLine.size() + 2;
    if (lineBytes > mostBytes)
        return 414;
    size_t bytes = lineBytes + 2;
    int lengths = 0;
    bool chunked = false;
    for (const auto& field : fields) {
        bytes += field.first.size() + field.second.size() + 4;  // ": " and CRLF
        if (strcasecmp(field.first.c_str(), "Content-Length") == 0) {
            ++lengths;
            if (field.second.empty() || field.second.find_first_not_of("0123456789") != std::string::npos)
                return 400;
        } else if (strcasecmp(field.first.c_str(), "Transfer-Encoding") == 0) {
            chunked = true;
        }
    }
    if (bytes > mostBytes)
        return 431;
    return lengths > 1 || (lengths == 1 && chunked) ? 400 : 0;
}

}  // namespace sonvyr
