#pragma once
// The characters that the Mac's current keyboard input source produces, by key code: two
// dictionaries from decimal key-code strings ("0", "36", …) to the characters typed without and
// with Shift. Atomic. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVDictionaryProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <cstdint>
#include <optional>
#include <string>

class XRRuntimeKeymap : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;

    std::shared_ptr<QVDictionaryProperty> normalMapping() const { return normalMapping_.get(); }
    std::shared_ptr<QVDictionaryProperty> shiftMapping() const { return shiftMapping_.get(); }

    // The mapping's string under the key code written as an unsigned decimal; none when unmapped.
    std::optional<std::string> normalKeyForKeyCode(uint64_t keyCode) const;
    std::optional<std::string> shiftKeyForKeyCode(uint64_t keyCode) const;

protected:
    void childrenDidSetUp() override;

private:
    static std::shared_ptr<QVDictionaryProperty> makeMapping(const std::string& identifier);

    QVRuntimeChild<QVDictionaryProperty> normalMapping_{this, "normalMapping", &XRRuntimeKeymap::makeMapping};
    QVRuntimeChild<QVDictionaryProperty> shiftMapping_{this, "shiftMapping", &XRRuntimeKeymap::makeMapping};
};
