#pragma once
// The library stores the songs' lasting ids as the model gives them
// (model/SongRecord.h's SongId, the same type); this spelling keeps the
// toolkit out of the library's headers.
#include <cstdint>

namespace library {

using SongId = std::uint64_t;

}  // namespace library
