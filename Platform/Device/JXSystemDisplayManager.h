#pragma once
// The desktop's displays as the device framework lists them: the display layer's screens, with
// global display coordinates (points; origin at the first screen's top-left corner, y down).
// Mirroring is simulated by laying the virtual display over another display's rectangle; a
// display mirrors when another has the same root rectangle. Callable from any thread; changes
// run on the framework thread and are visible to the screens when batchChanges() returns.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JXDisplayIdentifier {
public:
    explicit JXDisplayIdentifier(uint32_t value) : value_(value) {}
    // The display's number.
    uint32_t integer() const { return value_; }
    friend bool operator==(const JXDisplayIdentifier&, const JXDisplayIdentifier&) = default;

private:
    uint32_t value_;
};

class JXSystemDisplay {
public:
    JXSystemDisplay(std::string name, Platform::Rect bounds, JXDisplayIdentifier identifier, uint32_t vendorID,
                    bool isMirroring)
        : name_(std::move(name)), bounds_(bounds), identifier_(identifier), vendorID_(vendorID), isMirroring_(isMirroring) {}

    const std::string& name() const { return name_; }
    Platform::Rect bounds() const { return bounds_; }
    JXDisplayIdentifier identifier() const { return identifier_; }
    uint32_t vendorID() const { return vendorID_; }
    bool isMirroring() const { return isMirroring_; }

    std::string description() const;

private:
    std::string name_;
    Platform::Rect bounds_;
    JXDisplayIdentifier identifier_;
    uint32_t vendorID_;
    bool isMirroring_;
};

// The changes collected by one batchChanges() block.
class JXDisplayChangeBatch {
public:
    // Mirrors displays onto primary; without a primary, ends their mirroring. Only the virtual
    // display moves.
    void mirrorDisplaysWithPrimary(const std::vector<JXDisplayIdentifier>& displays,
                                   std::optional<JXDisplayIdentifier> primary);

private:
    friend class JXSystemDisplayManager;
    struct Mirror {
        std::vector<uint32_t> displays;
        std::optional<uint32_t> primary;
    };
    std::vector<Mirror> mirrors_;
};

class JXSystemDisplayManager {
public:
    static JXSystemDisplayManager& sharedInstance();

    std::vector<std::shared_ptr<JXSystemDisplay>> availableDisplays() const;
    // The virtual display's entry; null while it is off.
    std::shared_ptr<JXSystemDisplay> nexelDisplay() const;
    // Runs block to collect changes, then applies them together and refreshes the screens.
    void batchChanges(const std::function<void(JXDisplayChangeBatch&)>& block);

private:
    JXSystemDisplayManager() = default;
};
