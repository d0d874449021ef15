// The "bplist00" form: header, objects, offset table, 32-byte trailer. Integers in the object
// table are big-endian; 1-, 2- and 4-byte integers are unsigned, 8-byte ones signed, and 16-byte
// ones carry unsigned values above INT64_MAX. Reals keep their 4- or 8-byte width. Offsets and
// references may be 1 to 8 bytes wide (other writers use 3 bytes for files of 64 KiB and more).
// UIDs (marker 0x8N) carry N+1 big-endian bytes; up to 8 are read.
#include "PlistValue.h"

#include "internal/PlistDetail.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>

namespace Platform::Plist {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
using detail::kHardMaxDepth;

bool setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

uint64_t readBE(const uint8_t* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryReader {
public:
    BinaryReader(std::span<const uint8_t> bytes, const ReadLimits& limits) : b_(bytes), limits_(limits) {}

    std::optional<Value> read() {
        if (b_.size() > limits_.maxBytes) return fail("input larger than the limit");
        if (b_.size() < kHeaderSize + 1 + kTrailerSize) return fail("truncated binary property list");
        if (std::memcmp(b_.data(), "bplist00", kHeaderSize) != 0) return fail("not a bplist00 property list");
        const uint8_t* t = b_.data() + b_.size() - kTrailerSize;
        offsetSize_ = t[6];
        refSize_ = t[7];
        const uint64_t numObjects = readBE(t + 8, 8);
        const uint64_t top = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        auto validWidth = [](unsigned w) { return w >= 1 && w <= 8; };
        if (!validWidth(offsetSize_) || !validWidth(refSize_)) return fail("bad integer widths in trailer");
        const uint64_t trailerStart = b_.size() - kTrailerSize;
        if (numObjects == 0 || top >= numObjects) return fail("bad object count in trailer");
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > trailerStart ||
            numObjects > (trailerStart - tableOffset_) / offsetSize_)
            return fail("offset table outside the file");
        // Objects only by 2^(8*refSize); bounded by the file size above, so this allocation is too.
        if (refSize_ < 8 && numObjects > (uint64_t(1) << (8 * refSize_))) return fail("too many objects for reference width");
        numObjects_ = numObjects;
        onPath_.assign(size_t(numObjects), 0);
        maxDepth_ = std::min(limits_.maxDepth, kHardMaxDepth);
        // Shared references can make a small list expand to far more than it holds: refused
        // before anything is built when the expansion passes a limit.
        costs_.assign(size_t(numObjects), Cost{});
        const Cost total = cost(top, 0);
        costs_ = {};
        if (total.objects > limits_.maxObjects) return fail("more objects than the limit");
        if (total.bytes > limits_.maxBytes) return fail("more bytes than the limit");
        return parse(top, 0);
    }

    const std::string& error() const { return error_; }

private:
    std::nullopt_t fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return std::nullopt;
    }

    // Reads the count of a marker whose low nibble is 0xF from a following integer object.
    bool readCount(size_t& at, uint8_t nibble, uint64_t& count) {
        if (nibble != 0xF) {
            count = nibble;
            return true;
        }
        if (at >= tableOffset_) return false;
        const uint8_t m = b_[at];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
        const unsigned n = 1u << (m & 0x0F);
        if (tableOffset_ - at - 1 < n) return false;
        count = readBE(&b_[at + 1], n);
        // An 8-byte count is signed in this format.
        if (n == 8 && (count >> 63)) return false;
        at += 1 + n;
        return true;
    }

    // Whether count units of unit bytes fit between at and the offset table.
    bool fits(size_t at, uint64_t count, uint64_t unit) const {
        return at <= tableOffset_ && count <= (tableOffset_ - at) / unit;
    }

    bool budgetBytes(uint64_t n) {
        if (n > limits_.maxBytes - std::min(producedBytes_, limits_.maxBytes)) return false;
        producedBytes_ += n;
        return true;
    }

    std::optional<uint64_t> ref(size_t at) {
        const uint64_t r = readBE(&b_[at], refSize_);
        if (r >= numObjects_) return std::nullopt;
        return r;
    }

    // What parse would produce from an object, counted as parse counts it (each use of a shared
    // reference anew) and saturated, without building it. Malformed parts count as nothing:
    // parse finds and names them.
    struct Cost {
        uint32_t objects = 0;  // 0: not counted yet (every counted object is at least itself)
        uint32_t bytes = 0;
    };
    static uint32_t saturatingSum(uint64_t a, uint64_t b) {
        return uint32_t(std::min<uint64_t>(a + b, UINT32_MAX));
    }
    Cost cost(uint64_t index, size_t depth) {
        if (depth > maxDepth_ || onPath_[index]) return {};
        if (costs_[index].objects) return costs_[index];
        Cost c{1, 0};
        const uint64_t off = readBE(&b_[tableOffset_ + index * offsetSize_], offsetSize_);
        if (off < kHeaderSize || off >= tableOffset_) return c;
        size_t at = size_t(off);
        const uint8_t marker = b_[at++];
        const uint8_t kind = marker >> 4;
        uint64_t count = 0;
        if (kind == 0x4 || kind == 0x5 || kind == 0x6) {
            const uint64_t unit = kind == 0x6 ? 2 : 1;
            if (readCount(at, marker & 0x0F, count) && fits(at, count, unit)) c.bytes = saturatingSum(count * unit, 0);
        } else if (kind == 0xA || kind == 0xD) {
            const uint64_t refs = kind == 0xD ? 2 : 1;
            if (readCount(at, marker & 0x0F, count) && fits(at, count, refSize_ * refs)) {
                onPath_[index] = 1;
                for (uint64_t i = 0; i < count * refs && c.objects < UINT32_MAX; ++i) {
                    const auto r = ref(at + size_t(i) * refSize_);
                    if (!r) break;
                    const Cost inner = cost(*r, depth + 1);
                    c.objects = saturatingSum(c.objects, inner.objects);
                    c.bytes = saturatingSum(c.bytes, inner.bytes);
                }
                onPath_[index] = 0;
            }
        }
        costs_[index] = c;
        return c;
    }

    std::optional<Value> parse(uint64_t index, size_t depth) {
        if (depth > maxDepth_) return fail("nesting deeper than the limit");
        if (++produced_ > limits_.maxObjects) return fail("more objects than the limit");
        if (onPath_[index]) return fail("cyclic object reference");
        const uint64_t off = readBE(&b_[tableOffset_ + index * offsetSize_], offsetSize_);
        if (off < kHeaderSize || off >= tableOffset_) return fail("object offset outside the object table");
        size_t at = size_t(off);
        const uint8_t marker = b_[at++];
        const uint8_t kind = marker >> 4, low = marker & 0x0F;
        switch (kind) {
        case 0x0:
            if (marker == 0x08) return Value(false);
            if (marker == 0x09) return Value(true);
            return fail("unsupported object marker");
        case 0x1: {
            if (low > 4) return fail("bad integer width");
            const unsigned n = 1u << low;
            if (!fits(at, n, 1)) return fail("truncated integer");
            if (n == 16) {
                const uint64_t high = readBE(&b_[at], 8), value = readBE(&b_[at + 8], 8);
                if (high == 0) return Value(value);
                if (high == ~uint64_t(0) && (value >> 63)) return Value(int64_t(value));
                return fail("integer out of 64-bit range");
            }
            const uint64_t v = readBE(&b_[at], n);
            return Value(int64_t(v));
        }
        case 0x2:
            if (low == 2 && fits(at, 4, 1)) return Value(std::bit_cast<float>(uint32_t(readBE(&b_[at], 4))));
            if (low == 3 && fits(at, 8, 1)) return Value(std::bit_cast<double>(readBE(&b_[at], 8)));
            return fail("bad real");
        case 0x3:
            if (marker == 0x33 && fits(at, 8, 1)) return Value::date(std::bit_cast<double>(readBE(&b_[at], 8)));
            return fail("bad date");
        case 0x8: {
            const unsigned n = low + 1u;
            if (n > 8) return fail("UID wider than 64 bits");
            if (!fits(at, n, 1)) return fail("truncated UID");
            return Value::uid(readBE(&b_[at], n));
        }
        case 0x4: {
            uint64_t count;
            if (!readCount(at, low, count) || !fits(at, count, 1)) return fail("truncated data");
            if (!budgetBytes(count)) return fail("more bytes than the limit");
            return Value(Plist::Data(b_.begin() + std::ptrdiff_t(at), b_.begin() + std::ptrdiff_t(at + count)));
        }
        case 0x5:
        case 0x6: {
            auto s = parseString(at, marker);
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        case 0xA:
        case 0xD: {
            uint64_t count;
            const uint64_t refsPerEntry = kind == 0xD ? 2 : 1;
            if (!readCount(at, low, count) || !fits(at, count, refSize_ * refsPerEntry))
                return fail("truncated container");
            onPath_[index] = 1;
            std::optional<Value> result = kind == 0xA ? parseArray(at, count, depth) : parseDictionary(at, count, depth);
            onPath_[index] = 0;
            return result;
        }
        default:
            return fail("unsupported object marker");
        }
    }

    std::optional<std::string> parseString(size_t at, uint8_t marker) {
        uint64_t count;
        const uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
        if (!readCount(at, marker & 0x0F, count) || !fits(at, count, unit)) {
            fail("truncated string");
            return std::nullopt;
        }
        if (!budgetBytes(count * unit)) {
            fail("more bytes than the limit");
            return std::nullopt;
        }
        const uint8_t* p = &b_[at];
        if (unit == 1) {
            std::string s(reinterpret_cast<const char*>(p), size_t(count));
            if (!detail::isValidUTF8(s)) {
                fail("string is not valid text");
                return std::nullopt;
            }
            return s;
        }
        return detail::utf8FromUTF16(p, size_t(count), true);
    }

    std::optional<Value> parseArray(size_t at, uint64_t count, size_t depth) {
        Plist::Array items;
        items.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            auto r = ref(at + size_t(i) * refSize_);
            if (!r) return fail("object reference out of range");
            auto item = parse(*r, depth + 1);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }

    std::optional<Value> parseDictionary(size_t at, uint64_t count, size_t depth) {
        Plist::Dictionary dict;
        const size_t valuesAt = at + size_t(count) * refSize_;
        for (uint64_t i = 0; i < count; ++i) {
            auto k = ref(at + size_t(i) * refSize_);
            auto v = ref(valuesAt + size_t(i) * refSize_);
            if (!k || !v) return fail("object reference out of range");
            auto key = parse(*k, depth + 1);
            if (!key) return std::nullopt;
            if (!key->string()) return fail("dictionary key is not a string");
            auto value = parse(*v, depth + 1);
            if (!value) return std::nullopt;
            dict.insert_or_assign(*key->string(), std::move(*value));
        }
        return Value(std::move(dict));
    }

    std::span<const uint8_t> b_;
    const ReadLimits& limits_;
    std::string error_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t numObjects_ = 0, tableOffset_ = 0;
    size_t maxDepth_ = 0;
    std::vector<uint8_t> onPath_;
    std::vector<Cost> costs_;
    size_t produced_ = 0;
    uint64_t producedBytes_ = 0;
};

unsigned widthFor(uint64_t maxValue) {
    if (maxValue <= 0xFF) return 1;
    if (maxValue <= 0xFFFF) return 2;
    if (maxValue <= 0xFFFFFFFF) return 4;
    return 8;
}

void appendBE(std::vector<uint8_t>& out, uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
}

void appendInteger(std::vector<uint8_t>& out, uint64_t bits, bool isUnsigned) {
    if (isUnsigned && (bits >> 63)) {
        out.push_back(0x14);
        appendBE(out, 0, 8);
        appendBE(out, bits, 8);
        return;
    }
    // Negative values always take 8 bytes; smaller widths are unsigned.
    const unsigned n = (bits >> 63) ? 8 : widthFor(bits);
    out.push_back(uint8_t(0x10 | std::countr_zero(n)));
    appendBE(out, bits, n);
}

void appendMarker(std::vector<uint8_t>& out, uint8_t kind, uint64_t count) {
    if (count < 15) {
        out.push_back(uint8_t(kind << 4 | count));
    } else {
        out.push_back(uint8_t(kind << 4 | 0x0F));
        appendInteger(out, count, false);
    }
}

class BinaryWriter {
public:
    std::optional<std::vector<uint8_t>> write(const Value& root) {
        if (!flatten(root, 0)) return std::nullopt;
        const unsigned refSize = widthFor(objects_.size() - 1);
        std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            if (!encode(o, refSize, out)) return std::nullopt;
        }
        const uint64_t tableOffset = out.size();
        const unsigned offsetSize = widthFor(tableOffset);
        for (uint64_t off : offsets) appendBE(out, off, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(uint8_t(offsetSize));
        out.push_back(uint8_t(refSize));
        appendBE(out, objects_.size(), 8);
        appendBE(out, 0, 8);
        appendBE(out, tableOffset, 8);
        return out;
    }

    const std::string& error() const { return error_; }

private:
    struct Object {
        const Value* value = nullptr;        // nullptr for a dictionary key
        const std::string* key = nullptr;
        std::vector<uint64_t> refs;          // children of a container: keys then values
    };

    // Strings (values and keys) are stored once; everything else once per occurrence.
    uint64_t addString(const std::string& s, const Value* v) {
        auto [it, inserted] = strings_.try_emplace(s, objects_.size());
        if (inserted) objects_.push_back(Object{v, v ? nullptr : &s, {}});
        return it->second;
    }

    std::optional<uint64_t> flatten(const Value& v, size_t depth) {
        if (depth > kHardMaxDepth) {
            error_ = "nesting too deep to write";
            return std::nullopt;
        }
        if (auto* s = v.string()) return addString(*s, &v);
        const uint64_t index = objects_.size();
        objects_.push_back(Object{&v, nullptr, {}});
        std::vector<uint64_t> refs;
        if (auto* a = v.array()) {
            for (const auto& item : *a) {
                auto r = flatten(item, depth + 1);
                if (!r) return std::nullopt;
                refs.push_back(*r);
            }
        } else if (auto* d = v.dictionary()) {
            for (const auto& entry : *d) refs.push_back(addString(entry.first, nullptr));
            for (const auto& entry : *d) {
                auto r = flatten(entry.second, depth + 1);
                if (!r) return std::nullopt;
                refs.push_back(*r);
            }
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    bool encodeString(const std::string& s, std::vector<uint8_t>& out) {
        if (!detail::isValidUTF8(s)) {
            error_ = "string is not valid UTF-8";
            return false;
        }
        bool ascii = true;
        for (char c : s) ascii = ascii && uint8_t(c) < 0x80;
        if (ascii) {
            appendMarker(out, 0x5, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return true;
        }
        std::vector<uint16_t> units;
        for (size_t i = 0; i < s.size();) {
            const auto c = uint8_t(s[i]);
            const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
            i += len;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(uint16_t(0xD800 + (cp >> 10)));
                units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(uint16_t(cp));
            }
        }
        appendMarker(out, 0x6, units.size());
        for (uint16_t u : units) appendBE(out, u, 2);
        return true;
    }

    bool encode(const Object& o, unsigned refSize, std::vector<uint8_t>& out) {
        if (o.key) return encodeString(*o.key, out);
        const Value& v = *o.value;
        switch (v.type()) {
        case Type::Boolean: out.push_back(*v.boolValue() ? 0x09 : 0x08); break;
        case Type::Integer:
            appendInteger(out, v.isUnsignedInteger() ? *v.uint64Value() : uint64_t(*v.int64Value()), v.isUnsignedInteger());
            break;
        case Type::Real:
            if (v.isSinglePrecision()) {
                out.push_back(0x22);
                appendBE(out, std::bit_cast<uint32_t>(float(*v.doubleValue())), 4);
            } else {
                out.push_back(0x23);
                appendBE(out, std::bit_cast<uint64_t>(*v.doubleValue()), 8);
            }
            break;
        case Type::Date:
            out.push_back(0x33);
            appendBE(out, std::bit_cast<uint64_t>(*v.dateValue()), 8);
            break;
        case Type::String: return encodeString(*v.string(), out);
        case Type::UID: {
            const uint64_t uid = *v.uidValue();
            const unsigned n = widthFor(uid);
            out.push_back(uint8_t(0x80 | (n - 1)));
            appendBE(out, uid, n);
            break;
        }
        case Type::Data:
            appendMarker(out, 0x4, v.data()->size());
            out.insert(out.end(), v.data()->begin(), v.data()->end());
            break;
        case Type::Array:
        case Type::Dictionary:
            appendMarker(out, v.isArray() ? 0xA : 0xD, v.isArray() ? o.refs.size() : o.refs.size() / 2);
            for (uint64_t r : o.refs) appendBE(out, r, refSize);
            break;
        }
        return true;
    }

    std::vector<Object> objects_;
    std::map<std::string_view, uint64_t> strings_;
    std::string error_;
};

}  // namespace

std::optional<Value> readBinary(std::span<const uint8_t> bytes, std::string* error, const ReadLimits& limits) {
    BinaryReader reader(bytes, limits);
    auto v = reader.read();
    if (!v) setError(error, reader.error());
    return v;
}

std::optional<std::vector<uint8_t>> writeBinary(const Value& value, std::string* error) {
    BinaryWriter writer;
    auto out = writer.write(value);
    if (!out) setError(error, writer.error());
    return out;
}

}  // namespace Platform::Plist
