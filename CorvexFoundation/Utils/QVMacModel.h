#pragma once
// The computer's model identifier (such as "MacBookPro11,5") and the largest external display
// resolution its graphics drive, from the table "QVMacModelGraphicsInfo.plist" shipped in the
// library's bundle. currentMacModel() is created once and is safe from any thread; other models
// are plain values used from one thread (the table is loaded lazily without a lock).
#include <Platform/PropertyList/PlistValue.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

enum QVMacModelComparisonResult : int {
    QVMacModelComparisonUnrelated = 0,
    QVMacModelComparisonSame = 1,
    QVMacModelComparisonOlder = 2,  // the receiver is older
    QVMacModelComparisonNewer = 3,  // the receiver is newer
};

extern const char QVMacModelGraphicsTiersKey[];                 // "GraphicsTiers"
extern const char QVMacModelFirstModelKey[];                    // "FirstModel"
extern const char QVMacModelLastModelKey[];                     // "LastModel"
extern const char QVMacModelMaxExternalResolutionKey[];         // "MaxExternalResolution"
extern const char QVMacModelExternalResolutionsExceptionsKey[]; // "ModelExternalResolutions"

struct QVMacModelSize {
    double width = 0;
    double height = 0;
    bool operator==(const QVMacModelSize&) const = default;
};

extern const QVMacModelSize QVMacModelFallbackMaxResolution;  // 1920 x 1200

class QVMacModel {
public:
    // This computer's model from the system's "hw.model" value ("Unknown" when unreadable).
    static std::shared_ptr<QVMacModel> currentMacModel();
    static std::shared_ptr<QVMacModel> modelWithIdentifier(std::string identifier);
    // An empty identifier logs "Model must not be nil" and gives an empty model.
    explicit QVMacModel(std::string identifier);

    const std::string& modelIdentifier() const { return modelIdentifier_; }
    const std::string& modelBaseName() const { return modelBaseName_; }
    int64_t modelReleaseNumber() const { return modelReleaseNumber_; }
    int64_t modelRevisionNumber() const { return modelRevisionNumber_; }
    // This base name's entry of the graphics table; loaded on first use, retried while missing.
    const std::optional<Platform::Plist::Dictionary>& macModelGraphicsLookup();

    QVMacModelSize maxExternalResolution();
    bool supportsResolution(QVMacModelSize size);
    QVMacModelComparisonResult compare(const QVMacModel& other) const;

    // Where the graphics table is read from; tests may point it at another file.
    static std::optional<std::filesystem::path> graphicsInfoPath();
    static void setGraphicsInfoPathForTesting(std::optional<std::filesystem::path> path);
    static void resetGraphicsInfoPathForTesting();

private:
    // "2560x1600": width, one non-digit separator, height; the fallback when unreadable.
    static QVMacModelSize sizeFromString(const std::string& text);
    static std::string getSysInfoByName(const char* name);
    void parseModelIdentifier();
    std::optional<QVMacModelSize> specificResolutionIfAny();
    std::optional<QVMacModelSize> resolutionMatchInTier(const Platform::Plist::Dictionary& tier);

    std::string modelIdentifier_;
    std::string modelBaseName_;
    int64_t modelReleaseNumber_ = 0;
    int64_t modelRevisionNumber_ = 0;
    std::optional<Platform::Plist::Dictionary> macModelGraphicsLookup_;
};
