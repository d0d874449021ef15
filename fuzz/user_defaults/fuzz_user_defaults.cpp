// A user-defaults file and launch arguments. Input: the file's bytes, the part marker, then one
// argument per line. Every typed getter runs on every key; a launch argument always wins over
// the file and the registered defaults.
#include <Platform/Base/UserDefaults.h>

#include <QVFuzzSupport.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace Plist = Platform::Plist;

namespace {

void readEveryWay(const Platform::UserDefaults& defaults, const std::string& key) {
    defaults.boolForKey(key);
    defaults.integerForKey(key);
    defaults.doubleForKey(key);
    defaults.stringForKey(key);
    defaults.arrayForKey(key);
    defaults.dictionaryForKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto file = QVFuzzScratch::folder() / "defaults.plist";
    const auto parts = QVFuzzParts(data, size, 2);
    QVFuzzScratch::write(file, parts[0]);
    const auto arguments = parts.size() > 1 ? QVFuzzLines(parts[1]) : std::vector<std::string>{};

    const Plist::Dictionary fromArguments = Platform::UserDefaults::argumentDomain(arguments);
    std::set<std::string> keys;
    for (const auto& [key, value] : fromArguments) keys.insert(key);
    Plist::Dictionary registered;
    if (auto stored = Plist::read({data, parts[0].size()}); stored && stored->dictionary()) {
        for (const auto& [key, value] : *stored->dictionary()) {
            keys.insert(key);
            registered.emplace(key, Plist::Value(int64_t(1)));
        }
    }

    Platform::UserDefaults defaults(file, arguments);
    defaults.registerDefaults(registered);
    for (const auto& key : keys) {
        readEveryWay(defaults, key);
        auto it = fromArguments.find(key);
        if (it == fromArguments.end()) continue;
        auto seen = defaults.objectForKey(key);
        if (!seen || !(*seen == it->second)) std::abort();
    }
    return 0;
}
