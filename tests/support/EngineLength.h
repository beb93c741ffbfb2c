#pragma once
// A song's length as the program's sound engine reads it, for tests that
// check songs made or served elsewhere.
#include "model/ByteSource.h"

#include <memory>

// The length in ms the engine tells of `bytes` once it has looked at them
// all (they must be complete); -1 when it refuses them.
long EngineLengthMs(std::shared_ptr<const ByteSource> bytes);
