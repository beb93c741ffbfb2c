#pragma once
// What a request head must be before it is answered: within its size, and
// with one unambiguous body length, so that the bytes after the head can
// never be taken for another request.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sonvyr {

// The most bytes a request head may take: request line and headers.
constexpr size_t MostHeadBytes = 16 * 1024;

using HeadFields = std::vector<std::pair<std::string, std::string>>;  // name, value

// 0 when the head may be answered; else the status refusing it: 414 for a
// request line longer than `mostBytes`, 431 for a whole head longer than
// that, 400 for several Content-Length headers, one that is not a number,
// or one beside Transfer-Encoding.
int RefuseHead(const std::string& requestLine, const HeadFields& fields, size_t mostBytes = MostHeadBytes);

}  // namespace sonvyr
