#pragma once
// Helpers for the property-list tests: strict comparison and a bridge to libplist, the
// independent implementation the readers and writers are checked against.
#include <Platform/PropertyList/PlistValue.h>

#include <plist/plist.h>

#include <cstring>
#include <optional>
#include <vector>
#include <string>

namespace PlistTest {

using namespace Platform::Plist;

// Same type, width and signedness all the way down (operator== lets 1 equal 1.0).
inline bool identical(const Value& a, const Value& b) {
    if (a.type() != b.type() || a.isUnsignedInteger() != b.isUnsignedInteger() ||
        a.isSinglePrecision() != b.isSinglePrecision() || !(a == b))
        return false;
    if (auto* x = a.array()) {
        for (size_t i = 0; i < x->size(); ++i)
            if (!identical((*x)[i], (*b.array())[i])) return false;
    }
    if (auto* x = a.dictionary()) {
        for (const auto& [k, v] : *x)
            if (!identical(v, *b.find(k))) return false;
    }
    return true;
}

// libplist's tree as a Value; integers come back signed (libplist keeps no signedness).
inline Value fromLib(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(int64_t(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        uint64_t n = 0;
        const char* s = plist_get_string_ptr(node, &n);
        return Value(std::string(s, n));
    }
    case PLIST_DATA: {
        uint64_t n = 0;
        const char* p = plist_get_data_ptr(node, &n);
        return Value(Data(p, p + n));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value::date(sec + usec / 1e6);
    }
    case PLIST_ARRAY: {
        Array a;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) a.push_back(fromLib(plist_array_get_item(node, i)));
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t v = nullptr;
            plist_dict_next_item(node, it, &key, &v);
            if (!key) break;
            d.emplace(key, fromLib(v));
            free(key);
        }
        free(it);
        return Value(std::move(d));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value::uid(u);
    }
    default:
        return Value("<unsupported>");
    }
}

inline plist_t toLib(const Value& v) {
    switch (v.type()) {
    case Type::Boolean: return plist_new_bool(*v.boolValue());
    case Type::Integer: return plist_new_uint(uint64_t(*v.int64Value()));
    case Type::Real: return plist_new_real(*v.doubleValue());
    case Type::String: return plist_new_string(v.string()->c_str());
    case Type::Data: return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
    case Type::Date: {
        const double s = *v.dateValue();
        return plist_new_date(int32_t(s), int32_t((s - int32_t(s)) * 1e6));
    }
    case Type::UID: return plist_new_uid(*v.uidValue());
    case Type::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.array()) plist_array_append_item(a, toLib(item));
        return a;
    }
    case Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, item] : *v.dictionary()) plist_dict_set_item(d, k.c_str(), toLib(item));
        return d;
    }
    }
    return nullptr;
}

// libplist's binary form of a value; empty when it writes nothing.
inline std::vector<uint8_t> libBinary(const Value& v) {
    plist_t tree = toLib(v);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bin, &length);
    plist_free(tree);
    std::vector<uint8_t> out(bin, bin + (bin ? length : 0));
    if (bin) plist_to_bin_free(bin);
    return out;
}

// What libplist reads from binary bytes; nullopt when it refuses them.
inline std::optional<Value> libReadBinary(const std::vector<uint8_t>& bytes) {
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &parsed);
    if (!parsed) return std::nullopt;
    Value v = fromLib(parsed);
    plist_free(parsed);
    return v;
}

// A value every writer and libplist handle alike: no unsigned or single-width numbers.
inline Value interopSample() {
    return Value(Dictionary{
        {"bool", true},
        {"int", 42},
        {"negative", -7},
        {"big", int64_t(1) << 40},
        {"real", 2.25},
        {"text", "plain"},
        {"unicode", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
        {"long", std::string(300, 'x')},
        {"data", Data{0, 1, 2, 255}},
        {"date", Value::date(123456.5)},
        {"list", Array{1, "two", Array{}, Dictionary{}}},
        {"nested", Dictionary{{"k\xc3\xa9y", Array{false}}}},
    });
}

}  // namespace PlistTest
