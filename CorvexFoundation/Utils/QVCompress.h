#pragma once
// Compression of payloads as bare FastLZ blocks (no header, no length). Receivers decode into at
// most kQVCompressMaxLength bytes, so larger inputs are refused rather than sent undecodable.
// Thread-safe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr size_t kQVCompressMaxLength = 65536;

// The FastLZ level-1 block of the input; empty for an empty input, and empty (with an Error log
// line) for an input longer than kQVCompressMaxLength.
std::vector<uint8_t> QVCompress(std::span<const uint8_t> data);
// The bytes a level-1 or level-2 block decodes to (at most kQVCompressMaxLength); none for an
// empty, corrupt or oversized block.
std::optional<std::vector<uint8_t>> QVDecompress(std::span<const uint8_t> block);
