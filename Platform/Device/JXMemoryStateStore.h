#pragma once
// The device's state in process memory, for unit tests: records in a map, the virtual display
// as a display of a FakeDisplayBackend (which the test usually makes the process's display
// back end), a root window size and display outputs of its own. Change handlers run on the
// writing thread.
#include <Platform/Device/JXStateStore.h>
#include <Platform/Display/FakeDisplayBackend.h>

#include <map>
#include <mutex>

class JXMemoryStateStore final : public JXStateStore {
public:
    JXMemoryStateStore(std::shared_ptr<Platform::Display::FakeDisplayBackend> displays, Platform::Size rootSize,
                       Platform::Size maxRootSize);

    std::vector<uint32_t> numbers(std::string_view key) const override;
    bool setNumbers(std::string_view key, const std::vector<uint32_t>& values) override;
    std::optional<std::vector<uint32_t>> updateNumbers(std::string_view key,
                                                       const std::function<void(std::vector<uint32_t>&)>& change) override;
    std::string text(std::string_view key) const override;
    bool setText(std::string_view key, std::string_view text) override;
    std::vector<uint8_t> bytes(std::string_view key) const override;
    bool setBytes(std::string_view key, const std::vector<uint8_t>& bytes) override;

    std::vector<JXMonitor> monitors() const override;
    Platform::Size rootSize() const override;
    Platform::Size maxRootSize() const override;
    bool setRootSize(Platform::Size size) override;
    bool setMonitor(const std::string& name, Platform::Rect rootRect, const std::vector<uint8_t>& edid, int scale) override;
    bool deleteMonitor(const std::string& name) override;
    bool moveMonitor(const std::string& name, Platform::Point origin) override;
    std::vector<uint8_t> monitorEDID(const std::string& name) const override;
    std::vector<uint32_t> deviceOutputs() const override;

    // A display output of the machine with the EDID it reads (empty: the output goes), as the
    // window system reports a cable plugged or pulled; watchers hear of it.
    void setOutputEDID(uint32_t output, std::vector<uint8_t> edid);

    void setChangeHandler(std::function<void()> handler) override;

private:
    void changed();

    const std::shared_ptr<Platform::Display::FakeDisplayBackend> displays_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<uint32_t>, std::less<>> numbers_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::vector<uint8_t>, std::less<>> bytes_;
    std::map<uint32_t, std::vector<uint8_t>> outputEDIDs_;
    Platform::Size rootSize_;
    Platform::Size maxRootSize_;
    // Held while a handler runs, so that replacing it waits for the running call.
    std::mutex handlerMutex_;
    std::function<void()> handler_;
};
