// Icon messages from a hostile peer. Input: channel-13 messages (QVFuzzChannelRecords), each
// handled by a server whose lookup is the workspace's recording back end (one fixed PNG) and by
// a client. The server looks up only paths within the limit; the client tells its observers only
// of icons within the size limit, and its memory cache stays within its bounds.
#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>

#include <Platform/Workspace/RecordingFileIconBackend.h>

#include "QVFuzzChannelRecords.h"

#include <cstdlib>

namespace {

struct CheckingObserver : QVIconObserver {
    void iconServiceReceivedIconForPath(const std::shared_ptr<QVImage>& icon, const std::string& path) override {
        if (!icon || icon->width > QVIconServiceMaxIconSide || icon->height > QVIconServiceMaxIconSide ||
            icon->pixels.size() != size_t(icon->width) * icon->height * 4 || path.size() > QVIconServiceMaxPathLength)
            std::abort();
    }
};

std::vector<uint8_t> onePixelPNG() {
    const uint8_t bgra[4] = {1, 2, 3, 255};
    return *QVPngDataForBuffer(bgra, 1, 1, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto backend = [] {
        auto b = std::make_shared<Platform::Workspace::RecordingFileIconBackend>();
        b->setAnswer([png = onePixelPNG()](const auto&) { return png; });
        Platform::Workspace::setFileIconBackend(b);
        return b;
    }();
    static auto server = QVIconService::serverServiceWithChannelIconLookup(nullptr, std::make_shared<QVMacIconLookup>());
    static auto client = QVIconService::clientServiceWithChannel(nullptr);
    static auto observer = [] {
        auto o = std::make_shared<CheckingObserver>();
        client->addIconObserver(o);
        return o;
    }();
    const size_t asked = backend->requests().size();
    for (const auto& record : QVFuzzChannelRecords(data, size)) {
        server->handleStreamMessageType(record.payload, record.type);
        client->handleStreamMessageType(record.payload, record.type);
    }
    const auto requests = backend->requests();
    for (size_t i = asked; i < requests.size(); ++i)
        if (requests[i].path.size() > QVIconServiceMaxPathLength || requests[i].width != 128) std::abort();
    if (client->iconCache().count() > 512) std::abort();
    return 0;
}
