// The Mac model table (QVMacModelGraphicsInfo.plist). Input: the table file, the part marker, then
// model identifiers, one per line; the table's own names and tier bounds are tried too.
// Invariants: a resolution is never negative or NaN, and a model supports its own maximum.
#include <CorvexFoundation/QVMacModel.h>

#include <QVFuzzSupport.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace Plist = Platform::Plist;

namespace {

bool sane(double v) { return !std::isnan(v) && v >= 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto table = QVFuzzScratch::folder() / "QVMacModelGraphicsInfo.plist";
    const auto parts = QVFuzzParts(data, size, 2);
    QVFuzzScratch::write(table, parts[0]);
    QVMacModel::setGraphicsInfoPathForTesting(table);

    std::vector<std::string> identifiers = parts.size() > 1 ? QVFuzzLines(parts[1]) : std::vector<std::string>{};
    Plist::ReadLimits limits;
    limits.maxDepth = 8;
    if (auto parsed = Plist::read({data, parts[0].size()}, nullptr, limits)) {
        if (const auto* models = parsed->dictionary())
            for (const auto& [baseName, entry] : *models) identifiers.push_back(baseName + "9,1");
        QVFuzzCollectStrings(*parsed, identifiers);
    }
    if (identifiers.size() > 12) identifiers.resize(12);

    const QVMacModel reference("MacBookPro11,5");
    for (const auto& identifier : identifiers) {
        if (identifier.empty()) continue;
        QVMacModel model(identifier);
        model.compare(reference);
        const QVMacModelSize max = model.maxExternalResolution();
        if (!sane(max.width) || !sane(max.height)) std::abort();
        if (!model.supportsResolution(max)) std::abort();
        model.supportsResolution({2560, 1600});
    }
    return 0;
}
