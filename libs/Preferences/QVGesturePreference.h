#pragma once
// A gesture's drawing and key settings. Stored form {"v": 1, "displayName", "drawType",
// "modifierFlags", and "key" when set}. Plain object; one thread at a time.
#include <Preferences/QVKeyboardShortcut.h>
#include <Preferences/QVPlistable.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QVGesturePreference : public QVPlistable {
public:
    QVGesturePreference() = default;
    static std::shared_ptr<QVGesturePreference> gesturePreferenceWithDisplayNameDrawTypeKeyModifierFlags(
        std::optional<std::string> displayName, uint64_t drawType, std::optional<std::string> key, uint32_t modifierFlags);

    uint32_t modifierFlags() const { return modifierFlags_; }
    void setModifierFlags(uint32_t flags) { modifierFlags_ = flags; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> name) { displayName_ = std::move(name); }
    uint64_t drawType() const { return drawType_; }
    void setDrawType(uint64_t drawType) { drawType_ = drawType; }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }

    // The key's shortcut with the flags; none without a key or when no key code types it.
    std::shared_ptr<QVKeyboardShortcut> keyboardShortcut() const;

    // A missing display name is written as the empty string.
    std::optional<Platform::Plist::Value> plist() const override;
    // Every field is parsed, each even when an earlier one failed, and each one present and
    // valid is set; true only when all succeeded. Failures are logged (throttled).
    bool loadPlist(const std::optional<Platform::Plist::Value>& plist) override;

private:
    uint32_t modifierFlags_ = 0;
    std::optional<std::string> displayName_;
    uint64_t drawType_ = 0;
    std::optional<std::string> key_;
};
