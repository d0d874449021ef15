#pragma once
// The device's state on an X server, shared by every process of the session: each record is a
// root window property "_JX_<key>" (numbers as 32-bit CARDINAL, texts as UTF8_STRING), and the
// virtual display is an output-less RandR monitor whose EDID and scale are published as the
// root properties "_QV_EDID_<name>" (8-bit INTEGER) and "_QV_SCALE_<name>" (32-bit CARDINAL)
// that the display layer reads. Record updates hold a server grab, so no other client's write
// falls between their read and their write. A real device is a RandR output whose "EDID"
// property carries the device's vendor, read no further than its base block.
//
// Requests go through one connection guarded by a lock; a change handler gets a second
// connection and a thread of its own ("JXStateWatch") that watches the root's properties and
// the outputs (hot-plug, output changes and their EDID). Each connection traps its own X errors.
#include <Platform/Device/JXStateStore.h>

#include <memory>

class JXX11StateStore final : public JXStateStore {
public:
    // Null when the server cannot be reached or lacks RandR 1.5.
    static std::shared_ptr<JXX11StateStore> open(const std::string& displayName);
    ~JXX11StateStore() override;
    JXX11StateStore(const JXX11StateStore&) = delete;
    JXX11StateStore& operator=(const JXX11StateStore&) = delete;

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

    void setChangeHandler(std::function<void()> handler) override;
    // Called once, on the watcher's thread, when the server connection is lost (the server ended
    // or dropped this client). Only noticed while the store is watched (a change observer is
    // installed).
    void setConnectionLostHandler(std::function<void()> handler);

    const std::string& displayName() const;

    struct Impl;
    explicit JXX11StateStore(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};
