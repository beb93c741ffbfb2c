#pragma once
// Songs' bytes as they arrive, and the comparison of what was played with
// what it should be, for the sound tests.
#include "model/GrowingBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The first `count` of `bytes` arrived (their size announced), and perhaps all.
std::shared_ptr<GrowingBytes> Arrived(const std::string& bytes, std::size_t count, bool complete);
std::shared_ptr<GrowingBytes> Complete(const std::string& bytes);

// Stereo samples at 44.1 kHz from the first frame at or after `ms` on.
std::vector<float> FromMs(const std::vector<float>& samples, unsigned ms);

// Sample for sample, with a readable message on the first difference.
testing::AssertionResult SameSound(const std::vector<float>& played, const std::vector<float>& expected);
