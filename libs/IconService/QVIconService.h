#pragma once
// Icons of files on channel 13. The client asks for a path's icon in a version (which tells icon
// generations apart); the server draws it at 128 × 128 with its lookup and answers with a PNG; the
// client keeps the PNG in a memory cache and in the caches sub-folder "Icons" under the SHA-1 of
// "<path>-<version>" (40 upper-case hex digits + ".png"), and tells its observers.
//
// Wire (stream messages, compressed property lists): 0 request {"path", "version"} (client →
// server); 1 response {"path", "version", "icon": PNG} (server → client). Each role acts only on
// the message its role receives. A request without "version" is answered as "Unknown"; a path
// over QVIconServiceMaxPathLength bytes is ignored; when the lookup has no icon the server sends
// the generic one. A response is taken only with all three entries and a PNG icon.
//
// Threads: made on the main thread through the factories. Each received message is copied and
// handed to the main queue without the receive thread waiting; at most
// QVIconServiceMaxQueuedMessages wait there, later ones are dropped with a throttled line (the
// tablet asks again; nothing tells it a request was taken).
//
// Main-loop bound under any flood of messages on the channel: one message a main-loop turn (one
// icon drawn at 128 × 128 and one response sent), the next turn queued behind whatever else
// waits on the main loop, and at most QVIconServiceMaxQueuedMessages messages held. Icons are drawn, responses sent and observers told on the main thread;
// requestIconAtPathVersion may be called from any thread (the memory cache is thread-safe).
// Observers are added and removed on the main thread. Peer-triggered lines are throttled.
#include <IconService/QVIconCache.h>
#include <IconService/QVIconLookupProtocol.h>
#include <IconService/QVIconObserver.h>

#include <CorvexFoundation/QVWeakObserverRepository.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRunLoopTurns.h>
#include <CorvexKit/QVService.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum QVIconServiceMessageType : uint8_t {
    QVIconServiceMessageTypeRequest = 0,
    QVIconServiceMessageTypeResponse = 1,
};

inline constexpr size_t QVIconServiceMaxQueuedMessages = 64;
inline constexpr size_t QVIconServiceMaxPathLength = 4096;
inline constexpr double QVIconServicePixelSize = 128;
// Icons wider or taller than this are refused before they are decoded.
inline constexpr uint32_t QVIconServiceMaxIconSide = 1024;

class QVIconService final : public QVService {
public:
    // The factories of QVService plus these two, which set the lookup.
    static std::shared_ptr<QVIconService> serverServiceWithChannelIconLookup(std::shared_ptr<QVChannel> channel,
                                                                             std::shared_ptr<QVIconLookupProtocol> lookup);
    static std::shared_ptr<QVIconService> clientServiceWithChannel(std::shared_ptr<QVChannel> channel);

    QVIconService() = default;
    const char* className() const override { return "QVIconService"; }

    QVIconCache& iconCache() { return iconCache_; }
    const std::shared_ptr<QVIconLookupProtocol>& lookup() const { return lookup_; }

    // Client: the icon from the memory cache or the disk cache, or none, in which case a request
    // goes out and the icon arrives later through the observers. No path: none. No version:
    // "Unknown".
    std::shared_ptr<QVImage> requestIconAtPathVersion(const std::string& path,
                                                      const std::optional<std::string>& version);
    void addIconObserver(const std::shared_ptr<QVIconObserver>& observer);
    void removeIconObserver(const std::shared_ptr<QVIconObserver>& observer);

    // The cache file name of an icon.
    static std::string cacheFileName(const std::string& path, const std::string& version);
    // Whether the bytes are a PNG of at most QVIconServiceMaxIconSide a side that decodes; the
    // decoded image when so.
    static std::shared_ptr<QVImage> imageFromPNGData(const std::vector<uint8_t>& data);

    // Messages handed to the main queue and not yet handled.
    size_t queuedMessageCount() const { return turns_->waiting(); }

    // Connectivity hooks.
    bool handlesSingleStreamMessages() const override { return true; }
    bool handlesSingleDgramMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;
    void dgramDidReceiveMessageType(QVReadData& message, uint8_t type) override;

    // The main-queue half of a received message (public for replaying conversations).
    void handleStreamMessageType(const std::vector<uint8_t>& payload, uint8_t type);

private:
    void processIconNetworkRequest(const QVReadData& message);
    void processIconNetworkResponse(const QVReadData& message);
    void sendRequestForIconAtPathVersion(const std::string& path, const std::string& version);
    void sendResponseWithIconDataAtPathVersion(const std::vector<uint8_t>& data, const std::string& path,
                                               const std::string& version);
    void cacheIconAtPathVersion(std::shared_ptr<const std::vector<uint8_t>> data, const std::string& path,
                                const std::string& version);
    void notifyObserversWithIconPath(const std::shared_ptr<QVImage>& icon, const std::string& path);

    QVIconCache iconCache_;
    QVWeakObserverRepository<QVIconObserver> observerRepo_;
    std::shared_ptr<QVIconLookupProtocol> lookup_;
    std::shared_ptr<QVRunLoopTurns> turns_ =
        QVRunLoopTurns::make(Platform::RunLoop::main(), QVIconServiceMaxQueuedMessages, std::chrono::nanoseconds(0));
    QVLogThrottle peerLog_;
};
