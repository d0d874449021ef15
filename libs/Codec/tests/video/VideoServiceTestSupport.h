#pragma once
// A video service on channel 6 over a channel-driver stand-in: the test switches the connection
// and the link quality, every stream send and tile datagram is recorded, and messages and loss
// reports are injected as the connectivity library delivers them. Capture runs on the fake
// display back end with one 1440 x 900 screen and a 100 % selection of 1280 x 800 on it.
#include <Codec/QVVideoEncoderService.h>

#include <CorvexFoundation/QVCompress.h>
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVReadData.h>
#include <DravelCodec/CodecConfig.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Display/Display.h>
#include <Platform/Display/DisplayStream.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/FakeDisplayStream.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/PropertyList/PlistValue.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace video_test {

struct StandInDriver : QVChannelDriver {
    std::atomic<bool> connected{false};
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override { return nullptr; }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    bool isConnected() const override { return connected.load(); }
    QVNetworkQuality networkQuality() const override {
        std::lock_guard lock(mutex);
        return quality;
    }
    void setQuality(QVNetworkQuality q) {
        std::lock_guard lock(mutex);
        quality = q;
    }
    mutable std::mutex mutex;
    QVNetworkQuality quality{};
};

struct Sent {
    uint8_t type = 0;
    uint32_t ID = 0;
    std::vector<uint8_t> bytes;
};

inline std::string tablesPath() { return std::string(QV_CODEC_RESOURCE_DIR) + "/qtables.json"; }

inline std::vector<uint8_t> plistPayload(const Platform::Plist::Value& value) {
    return QVCompress(*Platform::Plist::writeBinary(value));
}

class Delegate : public QVVideoEncoderServiceDelegate {
public:
    void videoEncoderServiceWillStartClientDisplaySize(QVVideoEncoderService& service, QVDisplaySize size) override {
        sizes.push_back(size);
        wasRunning.push_back(service.isRunning());
    }
    std::vector<QVDisplaySize> sizes;
    std::vector<bool> wasRunning;
};

class VideoServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Display::DisplayStream::setFactory(factory->factory());
        Platform::Display::setBackend(backend);
        Platform::Display::DisplayDescription display;
        display.name = "TEST-1";
        display.frame = Platform::makeRect(0, 0, 1440, 900);
        display.isMain = true;
        backend->setDisplays({display});
        ASSERT_FALSE(Platform::Screen::screens().empty());
        selection = QVScreenSelection::zoom100SelectionForClientSizeScreen(Platform::Size{1280, 800},
                                                                         Platform::Screen::screens()[0]);
        makeService();
    }
    void TearDown() override {
        service.reset();
        drainMain();
        Platform::Display::DisplayStream::setFactory({});
        Platform::Display::setBackend(nullptr);
    }

    void makeService(std::optional<std::filesystem::path> tables = std::nullopt) {
        QVVideoEncoderService::Options options;
        if (!bundledTables) options.codecConfigPath = tables ? *tables : std::filesystem::path(tablesPath());
        options.colorMatchingAvailable = colorMatchingAvailable;
        options.meter.clock = meterClock;
        options.streamSend = [this](const std::shared_ptr<QVWriteData>& message, uint8_t type, QVError*) {
            std::lock_guard lock(mutex);
            streamSent.push_back({type, 0, {message->bytes(), message->bytes() + message->length()}});
            return true;
        };
        options.meter.send = [this](const std::shared_ptr<QVWriteData>& message, QVError*) {
            std::lock_guard lock(mutex);
            tiles.push_back({0, message->ID(), {message->bytes(), message->bytes() + message->length()}});
            return true;
        };
        service.reset();
        service = QVService::serverServiceWithChannel<QVVideoEncoderService>(channel, options);
        service->setScreenSelection(selection);
        service->setDelegate(delegate);
        service->setClientDisplaySize(QVDisplaySizeMake(1280, 800, 2));
        driver->connected = true;
    }

    // Runs the main loop until everything queued on it so far has run.
    static void drainMain() {
        bool done = false;
        Platform::RunLoop::main().post([&] { done = true; });
        EXPECT_TRUE(runMainLoopUntil([&] { return done; }));
    }

    // Delivers one batch as the connectivity library does and lets the main queue act on it.
    void deliver(uint8_t type, const std::vector<std::vector<uint8_t>>& payloads) {
        std::vector<std::shared_ptr<QVReadData>> messages;
        for (const auto& p : payloads) messages.push_back(QVReadData::readDataWithBytesLength(p.data(), p.size()));
        service->channelStreamDidReceiveMessagesType(*channel, messages, type);
        drainMain();
    }
    void lose(const std::vector<uint32_t>& IDs) {
        service->channelDgramDidLoseMessagesWithIDCountType(*channel, IDs.data(), IDs.size(), 0);
    }

    size_t handshakes() {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& s : streamSent) n += s.type == 1 ? 1 : 0;
        return n;
    }
    size_t streamSends() {
        std::lock_guard lock(mutex);
        return streamSent.size();
    }
    Sent lastStreamSend() {
        std::lock_guard lock(mutex);
        return streamSent.empty() ? Sent{} : streamSent.back();
    }
    size_t tileCount() {
        std::lock_guard lock(mutex);
        return tiles.size();
    }

    std::shared_ptr<Platform::Display::FakeDisplayStreamFactory> factory =
        std::make_shared<Platform::Display::FakeDisplayStreamFactory>();
    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<StandInDriver> driver = std::make_shared<StandInDriver>();
    std::shared_ptr<QVChannel> channel = QVChannel::channelWithNumberNameDriver(6, "video", driver);
    std::shared_ptr<QVScreenSelection> selection;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<QVVideoEncoderService> service;
    // The next makeService() reads the tables from the codec library's bundle, as production does.
    bool bundledTables = false;
    // The platform's colour matching support for the next makeService().
    bool colorMatchingAvailable = true;
    // The meter's clock for the next makeService(); none: the shared clock.
    std::shared_ptr<Platform::Clock> meterClock;

    std::mutex mutex;
    std::vector<Sent> streamSent;
    std::vector<Sent> tiles;
};

}  // namespace video_test
