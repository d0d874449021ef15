// The tablet's lost-tile reports on the video channel (6): lists of datagram identifiers handed to
// a running video service on fake capture (1280 x 800 pixels: a grid of 20 x 13 tiles), capture
// not started, so nothing takes the resend queue. input[0]: 1 restarts the service first (an
// empty queue), 2 stops it for this input (started again after); a restart takes a while, so
// other values do neither. The rest: the lists,
// split at the marker line, each of little-endian 32-bit identifiers (a trailing odd byte is
// dropped).
//
// Invariants: an identifier names the tile (column << 8 | row) of its low 16 bits; a tile inside
// the grid joins the queue once while it waits there, anything outside it is dropped; so the
// queue holds exactly the distinct in-grid tiles reported since the start, never more than the
// grid, and nothing while stopped. The next genuine report of a tile not yet waiting still
// queues it.
#include "QVFuzzSupport.h"

#include <Codec/QVVideoEncoderService.h>

#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <DravelGPU/QVCaptureScreen.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

struct ConnectedDriver : QVChannelDriver {
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override { return nullptr; }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    bool isConnected() const override { return true; }
    QVNetworkQuality networkQuality() const override { return {}; }
};

struct Video {
    std::shared_ptr<Platform::Display::FakeDisplayStreamFactory> factory =
        std::make_shared<Platform::Display::FakeDisplayStreamFactory>();
    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<QVChannel> channel =
        QVChannel::channelWithNumberNameDriver(6, "video", std::make_shared<ConnectedDriver>());
    std::shared_ptr<QVVideoEncoderService> service;
    QVFrameNumTiles grid = QVCaptureTileGrid(1280, 800);

    Video() {
        Platform::Display::DisplayStream::setFactory(factory->factory());
        Platform::Display::setBackend(backend);
        Platform::Display::DisplayDescription display;
        display.name = "FUZZ-1";
        display.frame = Platform::makeRect(0, 0, 1440, 900);
        display.isMain = true;
        backend->setDisplays({display});
        if (Platform::Screen::screens().empty()) std::abort();
        QVVideoEncoderService::Options options;
        options.codecConfigPath = std::filesystem::path(QV_CODEC_RESOURCE_DIR) / "qtables.json";
        options.colorMatchingAvailable = false;
        options.streamSend = [](const std::shared_ptr<QVWriteData>&, uint8_t, QVError*) { return true; };
        options.meter.send = [](const std::shared_ptr<QVWriteData>&, QVError*) { return true; };
        service = QVService::serverServiceWithChannel<QVVideoEncoderService>(channel, options);
        service->setScreenSelection(QVScreenSelection::zoom100SelectionForClientSizeScreen(
            Platform::Size{1280, 800}, Platform::Screen::screens()[0]));
        service->setClientDisplaySize(QVDisplaySizeMake(1280, 800, 1));
        service->start();
        if (!service->isRunning()) std::abort();
    }

    void lose(const std::vector<uint32_t>& IDs) {
        service->channelDgramDidLoseMessagesWithIDCountType(*channel, IDs.data(), IDs.size(), 0);
    }
    bool inGrid(uint32_t ID) const { return (ID >> 8 & 0xFF) < grid.tilesX && (ID & 0xFF) < grid.tilesY; }
};

Video& video() {
    static Video* const made = new Video();
    return *made;
}

// Tiles waiting in the queue since the last start, by their 16-bit identifier.
std::set<uint32_t>& waiting() {
    static std::set<uint32_t> tiles;
    return tiles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Video& v = video();
    std::set<uint32_t>& model = waiting();
    const bool stopped = data[0] == 2;
    if (data[0] == 1 || stopped) {
        v.service->stop();
        model.clear();
        if (v.service->droppedTileCount() != 0) std::abort();
    }
    if (!stopped && !v.service->isRunning()) v.service->start();

    for (auto part : QVFuzzParts(data + 1, size - 1, 8)) {
        std::vector<uint32_t> IDs(part.size() / 4);
        if (!IDs.empty()) std::memcpy(IDs.data(), part.data(), IDs.size() * 4);
        v.lose(IDs);
        if (!stopped)
            for (uint32_t ID : IDs)
                if (v.inGrid(ID & 0xFFFF)) model.insert(ID & 0xFFFF);
        if (v.service->droppedTileCount() != model.size()) std::abort();
        if (model.size() > size_t(v.grid.tilesX) * v.grid.tilesY) std::abort();
    }

    if (stopped) {
        if (v.service->droppedTileCount() != 0) std::abort();
        v.service->start();
        if (!v.service->isRunning()) std::abort();
    }
    // A genuine report of a tile not yet waiting (the last one first, where the grid ends).
    for (uint32_t column = v.grid.tilesX; column-- > 0;) {
        const uint32_t ID = column << 8 | (v.grid.tilesY - 1);
        if (model.count(ID)) continue;
        v.lose({ID});
        model.insert(ID);
        if (v.service->droppedTileCount() != model.size()) std::abort();
        break;
    }
    return 0;
}
