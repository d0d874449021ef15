#pragma once
// Short event sounds by name from the desktop's sound theme. The production back end plays
// through libcanberra; with no sound server a play is logged as silence and reports false. A
// recording back end remembers what was asked, for tests. Thread-safe.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Sound {

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // Plays the theme's event sound (an XDG sound-theme name such as "device-added").
    virtual bool playEventSound(const std::string& themeName) = 0;
};

// The sounds the launcher agent plays, by their program names and theme names.
struct NamedSound {
    const char* name;       // "Blow"
    const char* themeName;  // "device-added"
};
inline constexpr NamedSound kBlow{"Blow", "device-added"};
inline constexpr NamedSound kPop{"Pop", "device-removed"};

// Plays a program sound ("Blow", "Pop") through the back end; false for an unknown name.
bool playSoundNamed(const std::string& name);

void setBackend(std::shared_ptr<SoundBackend> backend);
std::shared_ptr<SoundBackend> backend();
// The libcanberra back end (made on first use by backend()).
std::shared_ptr<SoundBackend> canberraBackend();

class RecordingSoundBackend final : public SoundBackend {
public:
    bool playEventSound(const std::string& themeName) override;
    std::vector<std::string> played() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> played_;
};

}  // namespace Platform::Sound
