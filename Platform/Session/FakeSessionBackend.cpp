#include "FakeSessionBackend.h"

namespace Platform::Session {

FakeSessionBackend::FakeSessionBackend() : environment_{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, display_(":0") {}

void FakeSessionBackend::setEnvironmentValue(const std::string& name, std::optional<std::string> value) {
    std::lock_guard guard(lock_);
    if (value) environment_[name] = *value;
    else environment_.erase(name);
}

void FakeSessionBackend::setXDisplay(std::optional<std::string> name, bool hasXTest) {
    std::lock_guard guard(lock_);
    display_ = std::move(name);
    xtest_ = hasXTest;
}

void FakeSessionBackend::setUinputAccess(UinputAccess access) {
    std::lock_guard guard(lock_);
    uinput_ = access;
}

std::optional<std::string> FakeSessionBackend::environmentValue(const std::string& name) const {
    std::lock_guard guard(lock_);
    const auto it = environment_.find(name);
    if (it == environment_.end()) return std::nullopt;
    return it->second;
}

bool FakeSessionBackend::probeXDisplay(const std::string& displayName, bool* hasXTest) const {
    ++probes_;
    std::lock_guard guard(lock_);
    const bool answers = display_ && !displayName.empty() && displayName == *display_;
    *hasXTest = answers && xtest_;
    return answers;
}

UinputAccess FakeSessionBackend::uinputAccess() const {
    std::lock_guard guard(lock_);
    return uinput_;
}

}  // namespace Platform::Session
