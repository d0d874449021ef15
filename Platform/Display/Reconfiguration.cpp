#include "Reconfiguration.h"

#include "DisplayPublisher.h"
#include "X11DisplayBackend.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Platform::Display {

namespace {

struct Registration {
    ReconfigurationCallback callback;
    void* userInfo;
    // Held while the callback runs; recursive so that a callback may withdraw itself.
    std::recursive_mutex calling;
    bool active = true;
};

class NoDisplaysBackend final : public DisplayBackend {
public:
    std::vector<DisplayDescription> displays() const override { return {}; }
};

struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
    std::shared_ptr<DisplayBackend> backend;
    uint64_t generation = 0;
};

// Outlives exit-time destructors: an X11 event thread may still deliver while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

std::shared_ptr<DisplayBackend> makeDefaultBackend() {
    if (const char* name = std::getenv("DISPLAY"); name && *name) {
        if (auto x11 = X11DisplayBackend::open(name)) return x11;
    }
    return std::make_shared<NoDisplaysBackend>();
}

}  // namespace

DisplayBackend::DisplayBackend() : publisher_(std::make_shared<DisplayPublisher>()) {}

DisplayBackend::~DisplayBackend() = default;

std::optional<Size> DisplayBackend::rootSize() const {
    return std::nullopt;
}

void DisplayBackend::refresh() {
    publisher_->publish();
}

uint32_t DisplayBackend::vendorNumber(DisplayID display) const {
    for (const auto& d : displays()) {
        if (d.displayID == display) return d.vendorNumber;
    }
    return 0;
}

bool registerReconfigurationCallback(ReconfigurationCallback callback, void* userInfo) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        for (const auto& r : s.registrations) {
            if (r->callback == callback && r->userInfo == userInfo) return false;
        }
        auto registration = std::make_shared<Registration>();
        registration->callback = callback;
        registration->userInfo = userInfo;
        s.registrations.push_back(std::move(registration));
    }
    // Notices flow only while a back end runs: start the default one if there is none yet.
    backend();
    return true;
}

void removeReconfigurationCallback(ReconfigurationCallback callback, void* userInfo) {
    std::shared_ptr<Registration> removed;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = std::find_if(s.registrations.begin(), s.registrations.end(), [&](const auto& r) {
            return r->callback == callback && r->userInfo == userInfo;
        });
        if (it == s.registrations.end()) return;
        removed = *it;
        s.registrations.erase(it);
    }
    // Waits for a delivery in progress on another thread.
    std::lock_guard calling(removed->calling);
    removed->active = false;
}

void deliverReconfiguration(DisplayID display, uint32_t flags) {
    std::vector<std::shared_ptr<Registration>> registrations;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        registrations = s.registrations;
    }
    for (const auto& r : registrations) {
        std::lock_guard calling(r->calling);
        if (r->active) r->callback(display, flags, r->userInfo);
    }
}

void setBackend(std::shared_ptr<DisplayBackend> backend) {
    std::shared_ptr<DisplayBackend> old;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    old = std::move(s.backend);  // released after the lock: an X11 back end joins its thread
    s.backend = std::move(backend);
    ++s.generation;
}

std::pair<std::shared_ptr<DisplayBackend>, uint64_t> backendAndGeneration() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.backend) return {s.backend, s.generation};
    }
    auto made = makeDefaultBackend();
    std::lock_guard lock(s.mutex);
    if (!s.backend) {
        s.backend = std::move(made);
        ++s.generation;
    }
    return {s.backend, s.generation};
}

std::shared_ptr<DisplayBackend> backend() {
    return backendAndGeneration().first;
}

std::optional<uint64_t> backendGenerationIfPublisher(const DisplayPublisher* publisher) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.backend && s.backend->publisher().get() == publisher) return s.generation;
    return std::nullopt;
}

uint32_t vendorNumber(DisplayID display) {
    return backend()->vendorNumber(display);
}

std::vector<DisplayDescription> displays() {
    return backend()->displays();
}

}  // namespace Platform::Display
