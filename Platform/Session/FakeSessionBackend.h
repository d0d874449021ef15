#pragma once
// The session as a test sets it: its environment, one X display's answers, and /dev/uinput's
// access. Counts the probes, so a test can see that a poll really checks again. Thread-safe.
#include <Platform/Session/Session.h>

#include <atomic>
#include <map>
#include <mutex>

namespace Platform::Session {

class FakeSessionBackend final : public SessionBackend {
public:
    // An X11 session on ":0" with XTEST and a writable /dev/uinput.
    FakeSessionBackend();

    void setEnvironmentValue(const std::string& name, std::optional<std::string> value);
    // The display that answers (any other does not), and whether it has XTEST.
    void setXDisplay(std::optional<std::string> name, bool hasXTest = true);
    void setUinputAccess(UinputAccess access);

    std::optional<std::string> environmentValue(const std::string& name) const override;
    bool probeXDisplay(const std::string& displayName, bool* hasXTest) const override;
    UinputAccess uinputAccess() const override;
    int probes() const { return probes_.load(); }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> environment_;
    std::optional<std::string> display_;
    bool xtest_ = true;
    UinputAccess uinput_ = UinputAccess::Writable;
    mutable std::atomic<int> probes_{0};
};

}  // namespace Platform::Session
