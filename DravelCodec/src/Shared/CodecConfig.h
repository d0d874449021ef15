#pragma once
// The codec's configuration document: the JSON text that carries the quantiser table pairs.
// Immutable once made; copies share the parsed document. Any thread may read it. Nothing here
// throws: the JSON library's exceptions are caught inside and reported as an empty result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Codec {

class CodecConfig {
public:
    static constexpr uint64_t NCoef = 64;
    static constexpr uint64_t kMinQTables = 7;
    static constexpr uint64_t kMaxQTables = 15;
    static constexpr uint64_t kMaxFileBytes = 1 << 20;
    // Deepest array and object nesting accepted (the top-level container is level 1).
    static constexpr size_t kMaxDepth = 128;

    // Parses text as JSON; no further checks (see validate()). Refuses text nested deeper than
    // kMaxDepth.
    static std::optional<CodecConfig> fromText(std::string_view text, std::string* error = nullptr);
    // Reads, parses and validates the file at path.
    static std::optional<CodecConfig> fromPath(const char* path, std::string* error = nullptr);

    // True when the document holds 7 to 15 pairs, each with "luma" and "chroma" arrays of
    // exactly 64 integers from 1 to 32767.
    bool validate(std::string* error = nullptr) const;

    // Size of the "qtables" value: 0 when missing or null, elements or members of an array or
    // object, 1 for any other value.
    uint64_t numberOfQTables() const;
    bool getLumaQTable(uint64_t index, int16_t out[64]) const;
    bool getChromaQTable(uint64_t index, int16_t out[64]) const;
    // Copies pair index's table name into out, each entry kept to 16 bits (fractions truncated,
    // booleans 0 or 1). A table whose size is not 64 prints the soft assertion; a shorter one,
    // a missing pair or table, or a non-numeric entry then fails (out untouched).
    bool getQTable(uint64_t index, const std::string& name, int16_t out[64]) const;

    // The document as loaded, in compact form (keys sorted, no spaces).
    std::string toString() const;

private:
    struct Document;
    explicit CodecConfig(std::shared_ptr<const Document> document);
    std::shared_ptr<const Document> m_document;
};

}  // namespace Codec
