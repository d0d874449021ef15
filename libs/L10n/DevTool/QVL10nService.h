#pragma once
// The localisation tool's service on channel 11. It sends the tool's commands to the tablet and
// applies the same commands from the tablet, but only while the tool is on here (user default
// IncludeL10n or IncludeInternalDebugMenu); otherwise a command is dropped with a throttled line.
// A received strings file is bounded (kMaxStringsFileBytes decompressed), must parse, and is
// written atomically as "l10n.strings" in the documents folder (a link there is replaced, never
// followed), then becomes the custom strings file.
//
// Made with serverServiceWithChannel and kept for the process. Sends from any thread (the menu
// sends on the main thread); received commands are read on the receive thread and applied on
// the main run loop in arrival order, with at most kMaxQueuedBytes of strings files waiting.
#include <CorvexKit/QVService.h>

#include <atomic>
#include <cstddef>
#include <filesystem>

enum QVL10nMessageType : uint8_t {
    QVL10nMessageTypeStringsFile = 0,
    QVL10nMessageTypeDoubleLength = 1,
    QVL10nMessageTypeXxx = 2,
    QVL10nMessageTypeToggleFastAnimations = 3,
    QVL10nMessageTypeResetL10n = 4,
    QVL10nMessageTypeResetStateZero = 5,
    QVL10nMessageTypeResetUserDefaults = 6,
};

inline constexpr const char* QVIncludeInternalDebugMenuKey = "IncludeInternalDebugMenu";

class QVL10nService final : public QVService {
public:
    static constexpr size_t kMaxStringsFileBytes = 4u << 20;
    static constexpr size_t kMaxQueuedBytes = 2 * kMaxStringsFileBytes;

    // Whether the localisation tool is on (IncludeL10n or IncludeInternalDebugMenu).
    static bool devToolEnabled();

    // Each logs "not connected" and sends nothing while the channel is down.
    void sendStringsFile(const std::filesystem::path& path);
    void sendDoubleLengthSetEnabled(bool enabled);
    void sendXxxSetEnabled(bool enabled);
    void sendToggleFastAnimations();
    void sendL10nReset();
    void sendStateZeroReset();
    void sendUserDefaultsReset();

    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;

    // Commands refused so far (tool off, malformed or over a bound).
    uint64_t droppedMessages() const { return dropped_.load(); }
    const char* className() const override { return "QVL10nService"; }

private:
    bool sendFlag(uint8_t type, uint8_t value);
    void send(const std::shared_ptr<QVWriteData>& message, uint8_t type);
    void recvStrings(QVReadData& message);
    void drop();

    QVLogThrottle log_;
    std::atomic<uint64_t> dropped_{0};
    std::shared_ptr<std::atomic<size_t>> queuedBytes_ = std::make_shared<std::atomic<size_t>>(0);
};
