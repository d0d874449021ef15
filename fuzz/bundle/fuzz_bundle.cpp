// A bundle's Info.plist and its English InfoPlist.strings. Input: the info file, the part marker,
// the strings file (left out when there is no marker), the marker again, then resource names to
// look up, one per line. Every string of both dictionaries is looked up as a resource name too.
// Invariant: a lookup never answers a path outside the bundle, even with files waiting there.
#include <Platform/Base/Bundle.h>

#include <QVFuzzSupport.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace Plist = Platform::Plist;

namespace {

struct Layout {
    fs::path bundle, strings;
    Layout() {
        setenv("LANGUAGE", "en", 1);
        const fs::path root = QVFuzzScratch::folder();
        bundle = root / "outer" / "App.bundle";
        strings = bundle / "Resources" / "en.lproj" / "InfoPlist.strings";
        QVFuzzScratch::write(bundle / "Resources" / "icon.png", "icon");
        QVFuzzScratch::write(bundle / "Resources" / "en.lproj" / "Localizable.strings", "\"a\" = \"b\";");
        // Bait beside and above the bundle, for names that try to climb out.
        for (const fs::path& folder : {root, root / "outer", bundle.parent_path() / "App.bundle.other"})
            for (const char* name : {"secret", "secret.txt", "App.bundle"})
                if (!fs::exists(folder / name)) QVFuzzScratch::write(folder / name, "outside");
        bundle = fs::canonical(bundle);
    }
};

void checkInsideBundle(const Platform::Bundle& bundle, const fs::path& root, std::string_view name,
                       std::string_view ext) {
    auto found = bundle.pathForResource(name, ext);
    if (!found) return;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(*found, ec);
    if (ec || !fs::is_regular_file(real)) std::abort();
    const auto [end, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (end != root.end()) std::abort();  // resolved outside the bundle
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Layout layout;
    const auto parts = QVFuzzParts(data, size, 3);
    QVFuzzScratch::write(layout.bundle / "Info.plist", parts[0]);
    std::error_code ec;
    if (parts.size() > 1) QVFuzzScratch::write(layout.strings, parts[1]);
    else fs::remove(layout.strings, ec);

    auto bundle = Platform::Bundle::bundleWithPath(layout.bundle);
    if (!bundle) std::abort();
    bundle->bundleIdentifier();
    std::vector<std::string> names = parts.size() > 2 ? QVFuzzLines(parts[2]) : std::vector<std::string>{};
    for (const auto* dictionary : {&bundle->infoDictionary(), &bundle->localizedInfoDictionary()})
        for (const auto& [key, value] : *dictionary) {
            bundle->objectForInfoDictionaryKey(key);
            names.push_back(key);
            QVFuzzCollectStrings(value, names);
        }
    if (names.size() > 256) names.resize(256);
    for (const auto& name : names) {
        checkInsideBundle(*bundle, layout.bundle, name, "");
        if (const size_t dot = name.rfind('.'); dot != std::string::npos)
            checkInsideBundle(*bundle, layout.bundle, std::string_view(name).substr(0, dot),
                              std::string_view(name).substr(dot + 1));
        checkInsideBundle(*bundle, layout.bundle, "..", name);
    }
    return 0;
}
