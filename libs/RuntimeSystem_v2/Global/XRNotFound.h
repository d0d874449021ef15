#pragma once
// The index that stands for "none" in the tree's index properties (NSNotFound).
#include <cstdint>

constexpr int64_t XRNotFound = INT64_MAX;
