/*
 * Judges a request head by its text alone and gives 0 or the refusing status. The request line is
 * checked first, then one pass over the fields adds up the size and notes faults, which are
 * weighed after the loop. That order picks the status when several faults meet: a Content-Length
 * that is no number returns 400 inside the loop, ahead of 431, and 413 comes last.
 */
#include "service/HeadCheck.h"

#include <cstring>

#include <strings.h>

namespace sonvyr {

namespace {

// A token's characters (RFC 9110 §5.6.2): what a header name is made of.
bool IsToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // strchr also finds the string's closing zero, so a NUL has to be ruled out first.
        if (!alphanumeric && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

// Control characters but the tab, which a header's value may hold.
bool HasControl(const std::string& text, bool tabAllowed)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

int RefuseHead(const std::string& requestLine, const HeadFields& fields, size_t mostBytes)
{
    // The line's CRLF counts too; the two bytes of the blank line are added further down.
    const size_t lineBytes = requestLine.size() + 2;
    if (lineBytes > mostBytes)
        return 414;
    if (HasControl(requestLine, false))
        return 400;
    size_t bytes = lineBytes + 2;
    int lengths = 0;
    int hosts = 0;
    bool chunked = false;
    bool tooLong = false;
    bool malformed = false;
    for (const auto& field : fields) {
        bytes += field.first.size() + field.second.size() + 4;  // ": " and CRLF
        malformed = malformed || !IsToken(field.first) || HasControl(field.second, true);
        if (strcasecmp(field.first.c_str(), "Content-Length") == 0) {
            ++lengths;
            if (field.second.empty() || field.second.find_first_not_of("0123456789") != std::string::npos)
                return 400;
            // Compared as text: any number of digits stays a number.
            const size_t digits = field.second.find_first_not_of('0');
            // Without leading zeros, a longer text is a larger number and equal lengths compare
            // digit by digit: "00016385" becomes "16385", which exceeds "16384".
            const std::string value = digits == std::string::npos ? "0" : field.second.substr(digits);
            const std::string most = std::to_string(MostBodyBytes);
            tooLong = tooLong || value.size() > most.size() || (value.size() == most.size() && value > most);
        } else if (strcasecmp(field.first.c_str(), "Transfer-Encoding") == 0) {
            chunked = true;
        } else if (strcasecmp(field.first.c_str(), "Host") == 0) {
            ++hosts;
        }
    }
    if (bytes > mostBytes)
        return 431;
    // Two Content-Length headers are refused even when they agree.
    if (malformed || hosts > 1 || lengths > 1 || (lengths == 1 && chunked))
        return 400;
    return tooLong ? 413 : 0;
}

}  // namespace sonvyr
