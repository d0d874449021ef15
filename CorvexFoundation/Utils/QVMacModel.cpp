#include "QVMacModel.h"

#include "QVDevice.h"
#include "QVLog.h"

#include <Platform/Base/Bundle.h>

#include <mutex>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

const char QVMacModelGraphicsTiersKey[] = "GraphicsTiers";
const char QVMacModelFirstModelKey[] = "FirstModel";
const char QVMacModelLastModelKey[] = "LastModel";
const char QVMacModelMaxExternalResolutionKey[] = "MaxExternalResolution";
const char QVMacModelExternalResolutionsExceptionsKey[] = "ModelExternalResolutions";
const QVMacModelSize QVMacModelFallbackMaxResolution{1920, 1200};

namespace {

constexpr size_t kMaxTableBytes = 1 << 20;

std::mutex gPathLock;
std::optional<std::filesystem::path> gTestPath;
bool gHasTestPath = false;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of decimal digits at i (clamped far above any real value); none when there is none.
std::optional<int64_t> readNumber(const std::string& s, size_t& i) {
    if (i >= s.size() || !isDigit(s[i])) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        if (v < 1'000'000'000'000LL) v = v * 10 + (s[i] - '0');
    }
    return v;
}

// An object of this library alone: an exported one may be copied into the program that uses it.
const char kLibraryAnchor = 0;

// The foundation library's own bundle, found once; never destroyed.
const std::shared_ptr<Platform::Bundle>& foundationBundle() {
    static const auto& bundle = *new std::shared_ptr<Platform::Bundle>(Platform::Bundle::bundleForAddress(&kLibraryAnchor));
    return bundle;
}

std::optional<Value> readTable(const std::filesystem::path& path) {
    Platform::Plist::ReadLimits limits;
    limits.maxBytes = kMaxTableBytes;
    limits.maxDepth = 8;
    return Platform::Plist::readFile(path, nullptr, limits);
}

}  // namespace

std::optional<std::filesystem::path> QVMacModel::graphicsInfoPath() {
    {
        std::lock_guard<std::mutex> hold(gPathLock);
        if (gHasTestPath) return gTestPath;
    }
    const auto& bundle = foundationBundle();
    if (!bundle) return std::nullopt;
    return bundle->pathForResource("QVMacModelGraphicsInfo", "plist");
}

void QVMacModel::setGraphicsInfoPathForTesting(std::optional<std::filesystem::path> path) {
    std::lock_guard<std::mutex> hold(gPathLock);
    gHasTestPath = true;
    gTestPath = std::move(path);
}

void QVMacModel::resetGraphicsInfoPathForTesting() {
    std::lock_guard<std::mutex> hold(gPathLock);
    gHasTestPath = false;
    gTestPath.reset();
}

std::shared_ptr<QVMacModel> QVMacModel::currentMacModel() {
    static const std::shared_ptr<QVMacModel> model = [] {
        std::string identifier = getSysInfoByName("hw.model");
        return std::make_shared<QVMacModel>(identifier.empty() ? std::string("Unknown") : identifier);
    }();
    return model;
}

std::shared_ptr<QVMacModel> QVMacModel::modelWithIdentifier(std::string identifier) {
    return std::make_shared<QVMacModel>(std::move(identifier));
}

QVMacModel::QVMacModel(std::string identifier) : modelIdentifier_(std::move(identifier)) {
    QVLogAssertText(!modelIdentifier_.empty(), "model != nil", "Model must not be nil");
    parseModelIdentifier();
}

std::string QVMacModel::getSysInfoByName(const char* name) {
    return QVDevice::getSysInfoByName(name);
}

void QVMacModel::parseModelIdentifier() {
    const std::string& s = modelIdentifier_;
    size_t i = 0;
    while (i < s.size() && !isDigit(s[i])) ++i;
    modelBaseName_ = s.substr(0, i);
    modelReleaseNumber_ = readNumber(s, i).value_or(0);
    if (i < s.size() && s[i] == ',') {
        ++i;
        modelRevisionNumber_ = readNumber(s, i).value_or(0);
    }
}

QVMacModelComparisonResult QVMacModel::compare(const QVMacModel& other) const {
    if (modelBaseName_ != other.modelBaseName_) return QVMacModelComparisonUnrelated;
    auto order = [](int64_t mine, int64_t theirs) {
        if (mine > theirs) return QVMacModelComparisonNewer;
        if (mine < theirs) return QVMacModelComparisonOlder;
        return QVMacModelComparisonSame;
    };
    if (modelReleaseNumber_ == other.modelReleaseNumber_) return order(modelRevisionNumber_, other.modelRevisionNumber_);
    return order(modelReleaseNumber_, other.modelReleaseNumber_);
}

QVMacModelSize QVMacModel::sizeFromString(const std::string& text) {
    size_t i = 0;
    auto width = readNumber(text, i);
    if (!width || i >= text.size()) return QVMacModelFallbackMaxResolution;
    ++i;  // the separator
    auto height = readNumber(text, i);
    if (!height) return QVMacModelFallbackMaxResolution;
    return {static_cast<double>(*width), static_cast<double>(*height)};
}

const std::optional<Dictionary>& QVMacModel::macModelGraphicsLookup() {
    if (macModelGraphicsLookup_) return macModelGraphicsLookup_;
    auto path = graphicsInfoPath();
    QVLogAssertText(path.has_value(), "url != nil", "QVMacModel depends on MacModels.plist existing in main bundle's resources");
    if (!path) return macModelGraphicsLookup_;
    auto table = readTable(*path);
    if (!table) {
        QVLogError("QVMacModel: cannot read %@", *path);
        return macModelGraphicsLookup_;
    }
    if (const Value* entry = table->find(modelBaseName_); entry && entry->dictionary()) {
        macModelGraphicsLookup_ = *entry->dictionary();
    }
    return macModelGraphicsLookup_;
}

std::optional<QVMacModelSize> QVMacModel::specificResolutionIfAny() {
    const auto& lookup = macModelGraphicsLookup();
    if (!lookup) return std::nullopt;
    auto exceptions = lookup->find(QVMacModelExternalResolutionsExceptionsKey);
    if (exceptions == lookup->end()) return std::nullopt;
    const Value* size = exceptions->second.find(modelIdentifier_);
    if (!size || !size->string()) return std::nullopt;
    return sizeFromString(*size->string());
}

std::optional<QVMacModelSize> QVMacModel::resolutionMatchInTier(const Dictionary& tier) {
    auto bound = [&tier](const char* key) -> std::optional<QVMacModel> {
        auto it = tier.find(key);
        if (it == tier.end() || !it->second.string()) return std::nullopt;
        return QVMacModel(*it->second.string());
    };
    if (auto first = bound(QVMacModelFirstModelKey)) {
        auto r = compare(*first);
        if (r != QVMacModelComparisonSame && r != QVMacModelComparisonNewer) return std::nullopt;
    }
    if (auto last = bound(QVMacModelLastModelKey)) {
        auto r = compare(*last);
        if (r != QVMacModelComparisonSame && r != QVMacModelComparisonOlder) return std::nullopt;
    }
    auto it = tier.find(QVMacModelMaxExternalResolutionKey);
    if (it == tier.end() || !it->second.string()) return std::nullopt;
    return sizeFromString(*it->second.string());
}

QVMacModelSize QVMacModel::maxExternalResolution() {
    if (auto specific = specificResolutionIfAny()) return *specific;
    QVMacModelSize size = QVMacModelFallbackMaxResolution;
    const auto& lookup = macModelGraphicsLookup();
    if (!lookup) return size;
    auto tiers = lookup->find(QVMacModelGraphicsTiersKey);
    if (tiers == lookup->end() || !tiers->second.array()) return size;
    for (const Value& tier : *tiers->second.array()) {
        if (!tier.dictionary()) continue;
        if (auto match = resolutionMatchInTier(*tier.dictionary())) return *match;
    }
    return size;
}

bool QVMacModel::supportsResolution(QVMacModelSize size) {
    QVMacModelSize max = maxExternalResolution();
    return (size.width <= max.width || size.height <= max.height) && size.width * size.height <= max.width * max.height;
}
