#include "CodecConfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "QVCodecAssert.h"

namespace Codec {

using json = nlohmann::json;

struct CodecConfig::Document {
    json value;
};

namespace {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

uint64_t jsonSize(const json& value) {
    if (value.is_null()) return 0;
    if (value.is_array() || value.is_object()) return value.size();
    return 1;
}

// A table entry as a 16-bit step: integers keep their low 16 bits, fractions are truncated,
// booleans give 0 or 1. Anything else is not a step.
std::optional<int16_t> stepValue(const json& entry) {
    if (entry.is_boolean()) return int16_t(entry.get<bool>() ? 1 : 0);
    if (entry.is_number_integer()) return int16_t(entry.get<int64_t>());
    if (entry.is_number_unsigned()) return int16_t(entry.get<uint64_t>());
    if (entry.is_number_float()) {
        const double d = std::trunc(entry.get<double>());
        if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
        return int16_t(int64_t(d));
    }
    return std::nullopt;
}

const json* findTable(const json& document, uint64_t index, const std::string& name) {
    if (!document.is_object()) return nullptr;
    auto tables = document.find("qtables");
    if (tables == document.end() || !tables->is_array() || index >= tables->size()) return nullptr;
    const json& pair = (*tables)[index];
    if (!pair.is_object()) return nullptr;
    auto table = pair.find(name);
    return table == pair.end() ? nullptr : &*table;
}

bool validateTable(const json& document, uint64_t index, const char* name, std::string* error) {
    const json* table = findTable(document, index, name);
    const std::string where = "pair " + std::to_string(index) + " \"" + name + "\"";
    if (!table || !table->is_array()) {
        setError(error, where + " is missing or not an array");
        return false;
    }
    if (table->size() != CodecConfig::NCoef) {
        setError(error, where + " has " + std::to_string(table->size()) + " entries, not 64");
        return false;
    }
    for (size_t i = 0; i < CodecConfig::NCoef; ++i) {
        const json& entry = (*table)[i];
        if (!entry.is_number_integer() || entry.get<int64_t>() < 1 || entry.get<int64_t>() > 32767) {
            setError(error, where + " entry " + std::to_string(i) + " is not an integer step from 1 to 32767");
            return false;
        }
    }
    return true;
}

// The deepest container nesting in JSON text, counted without parsing (brackets inside strings
// do not count), stopping as soon as it passes limit.
size_t nestingDepth(std::string_view text, size_t limit) {
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

CodecConfig::CodecConfig(std::shared_ptr<const Document> document) : m_document(std::move(document)) {}

std::optional<CodecConfig> CodecConfig::fromText(std::string_view text, std::string* error) {
    // Printing and comparing documents recurse once per level: a deep one is refused up front.
    if (nestingDepth(text, kMaxDepth) > kMaxDepth) {
        setError(error, "codec configuration nests deeper than " + std::to_string(kMaxDepth) + " levels");
        return std::nullopt;
    }
    try {
        auto document = std::make_shared<Document>();
        document->value = json::parse(text.begin(), text.end());
        return CodecConfig(std::move(document));
    } catch (const json::exception& e) {
        setError(error, std::string("codec configuration is not valid JSON: ") + e.what());
    } catch (const std::exception& e) {
        setError(error, std::string("codec configuration could not be read: ") + e.what());
    }
    return std::nullopt;
}

std::optional<CodecConfig> CodecConfig::fromPath(const char* path, std::string* error) {
    if (!path) {
        setError(error, "no codec configuration path");
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        setError(error, std::string("cannot open codec configuration ") + path);
        return std::nullopt;
    }
    // Read in pieces up to one byte past the limit: a configuration is a few kB, and sizing the
    // text for the limit up front wrote a megabyte on every load.
    std::string text;
    char piece[16384];
    while (text.size() <= kMaxFileBytes && file.read(piece, sizeof piece).gcount() > 0)
        text.append(piece, size_t(file.gcount()));
    if (text.size() > kMaxFileBytes) {
        setError(error, std::string("codec configuration is larger than 1 MiB: ") + path);
        return std::nullopt;
    }
    auto config = fromText(text, error);
    if (!config || !config->validate(error)) return std::nullopt;
    return config;
}

bool CodecConfig::validate(std::string* error) const {
    const json& document = m_document->value;
    const uint64_t n = numberOfQTables();
    if (!document.is_object() || !document.contains("qtables") || !document["qtables"].is_array()) {
        setError(error, "codec configuration has no \"qtables\" array");
        return false;
    }
    if (n < kMinQTables || n > kMaxQTables) {
        setError(error, "codec configuration has " + std::to_string(n) + " table pairs, not 7 to 15");
        return false;
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (!validateTable(document, i, "luma", error) || !validateTable(document, i, "chroma", error)) return false;
    }
    return true;
}

uint64_t CodecConfig::numberOfQTables() const {
    const json& document = m_document->value;
    if (!document.is_object()) return 0;
    auto tables = document.find("qtables");
    return tables == document.end() ? 0 : jsonSize(*tables);
}

bool CodecConfig::getLumaQTable(uint64_t index, int16_t out[64]) const { return getQTable(index, "luma", out); }

bool CodecConfig::getChromaQTable(uint64_t index, int16_t out[64]) const { return getQTable(index, "chroma", out); }

bool CodecConfig::getQTable(uint64_t index, const std::string& name, int16_t out[64]) const {
    const json* table = findTable(m_document->value, index, name);
    const uint64_t size = table ? jsonSize(*table) : 0;
    if (size != NCoef) QVCodecAssertionFailure("table.size() == NCoef", "getQTable", "src/Shared/CodecConfig", 43);
    if (!table || !table->is_array() || size < NCoef) return false;
    int16_t values[NCoef];
    for (size_t i = 0; i < NCoef; ++i) {
        auto value = stepValue((*table)[i]);
        if (!value) return false;
        values[i] = *value;
    }
    std::memcpy(out, values, sizeof values);
    return true;
}

std::string CodecConfig::toString() const {
    try {
        return m_document->value.dump();
    } catch (const json::exception&) {
        return {};
    }
}

}  // namespace Codec
