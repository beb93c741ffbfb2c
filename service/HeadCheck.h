#pragma once
// What a request head must be before it is answered: within its size, with
// one unambiguous body length, so that the bytes after the head can never
// be taken for another request, and written as HTTP/1.1 writes it (RFC 9112),
// so that no other reader of the same bytes could see another request in it.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sonvyr {

// The most bytes a request head may take: request line and headers.
constexpr size_t MostHeadBytes = 16 * 1024;
// The most bytes of body a request may carry: the service answers GET and
// HEAD only, whose bodies mean nothing and are read only to be dropped.
constexpr size_t MostBodyBytes = 16 * 1024;

using HeadFields = std::vector<std::pair<std::string, std::string>>;  // name, value

// 0 when the head may be answered; else the status refusing it: 414 for a
// request line longer than `mostBytes`, 431 for a whole head longer than
// that, 413 for a Content-Length over MostBodyBytes, 400 for several
// Content-Length headers, one that is not a number, or one beside
// Transfer-Encoding, for a header name that is no token (a blank before
// its colon, say), a control character in a header's value or in the
// target, and for several Host headers.
int RefuseHead(const std::string& requestLine, const HeadFields& fields, size_t mostBytes = MostHeadBytes);

}  // namespace sonvyr
