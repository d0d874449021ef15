// JSON text as peers send it. Whatever parses must be written back and read again unchanged;
// the only value the writer may refuse is a real that is not finite (an overflowing literal).
#include <CorvexKit/QVJSON.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using Platform::Plist::Value;

namespace {

bool holdsNonFiniteReal(const Value& v) {
    if (v.isReal()) return !std::isfinite(*v.doubleValue());
    if (const auto* array = v.array())
        for (const auto& item : *array)
            if (holdsNonFiniteReal(item)) return true;
    if (const auto* dictionary = v.dictionary())
        for (const auto& [key, item] : *dictionary)
            if (holdsNonFiniteReal(item)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = QVValueFromJSONText({data, size});
    if (!value) return 0;
    auto text = QVJSONTextFromValue(*value);
    if (!text) {
        if (!holdsNonFiniteReal(*value)) std::abort();
        return 0;
    }
    auto back = QVValueFromJSONText({reinterpret_cast<const uint8_t*>(text->data()), text->size()});
    if (!back || !(*back == *value)) std::abort();
    return 0;
}
