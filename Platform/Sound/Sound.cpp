#include "Sound.h"

#include <CorvexFoundation/QVLog.h>

#include <canberra.h>

namespace Platform::Sound {

namespace {

class CanberraBackend final : public SoundBackend {
public:
    CanberraBackend() {
        if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
    }
    ~CanberraBackend() override {
        if (context_) ca_context_destroy(context_);
    }
    bool playEventSound(const std::string& themeName) override {
        std::lock_guard lock(mutex_);
        const int result = context_ ? ca_context_play(context_, 0, CA_PROP_EVENT_ID, themeName.c_str(), nullptr) : CA_ERROR_NOTAVAILABLE;
        if (result != CA_SUCCESS) {
            QVLogInfo("Sound %@ stays silent: %@", themeName, ca_strerror(result));
            return false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    ca_context* context_ = nullptr;
};

std::mutex& backendMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SoundBackend>& current() {
    static auto* backend = new std::shared_ptr<SoundBackend>();
    return *backend;
}

}  // namespace

bool playSoundNamed(const std::string& name) {
    for (const NamedSound& sound : {kBlow, kPop})
        if (name == sound.name) return backend()->playEventSound(sound.themeName);
    QVLogError("No sound named %@", name);
    return false;
}

void setBackend(std::shared_ptr<SoundBackend> b) {
    std::lock_guard lock(backendMutex());
    current() = std::move(b);
}

std::shared_ptr<SoundBackend> backend() {
    std::lock_guard lock(backendMutex());
    if (!current()) current() = canberraBackend();
    return current();
}

std::shared_ptr<SoundBackend> canberraBackend() { return std::make_shared<CanberraBackend>(); }

bool RecordingSoundBackend::playEventSound(const std::string& themeName) {
    std::lock_guard lock(mutex_);
    played_.push_back(themeName);
    return true;
}

std::vector<std::string> RecordingSoundBackend::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

}  // namespace Platform::Sound
