// Channel 14 as the arrangement hears it: the tablet's messages (QVFuzzChannelRecords) received
// by a server-role display-device service whose observer is an arrangement manager, then the
// main queue run. The framework is the in-process one: the virtual display (1366 × 1024) is on
// beside three monitors (FIRST 1440 × 900 primary, LEFT 1920 × 1080, BELOW 1280 × 1024 on a
// 6400 × 2400 root); the clock is virtual and moves 2 s per input; settings panes are recorded.
//
// Invariants: an input without an accepted move moves no monitor; after one with moves, the
// latest accepted move holds (making it again moves nothing), whatever came before it; the
// display settings open once for an input with a settings request and never without one; the
// reconfiguring flag is down afterwards; a genuine move behind the input (right of the rightmost
// screen or left of the leftmost, tops aligned, in turn) is still taken.
#include "QVFuzzChannelRecords.h"
#include "QVFuzzMessages.h"

#include <ScreenArrangement/QVScreenArrangementManager.h>

#include <Nexel/QVNexelService.h>
#include <Nexel/QVNexelServiceRequest.h>

#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Device/JXRuntimeManager.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

constexpr uint8_t kChannel = 14;

Platform::Display::DisplayDescription monitor(const char* name, double x, double y, double w, double h, bool primary) {
    Platform::Display::DisplayDescription d;
    d.name = name;
    d.frame = Platform::makeRect(x, y, w, h);
    d.isMain = primary;
    return d;
}

void drain() { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }

// Runs a framework operation to its completion; any failure ends the process.
void run(const std::function<void(JXRuntimeManager::Completion)>& operation) {
    std::atomic<int> done{0};
    operation([&](const JXResult& result) { done = result.isSuccess() ? 1 : -1; });
    // Real time: the virtual clock jumps while the loop idles.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done == 0 && std::chrono::steady_clock::now() < deadline)
        Platform::RunLoop::main().runUntil([&] { return done != 0; }, std::chrono::milliseconds(5));
    if (done != 1) std::abort();
}

struct Fixture {
    Fixture() {
        clock->setJumpsWhenIdle(true);
        Platform::Clock::setShared(clock);
        fake->setDisplays({monitor("FIRST", 1920, 0, 1440, 900, true), monitor("LEFT", 0, 0, 1920, 1080, false),
                           monitor("BELOW", 1920, 900, 1280, 1024, false)});
        Platform::Display::setBackend(fake);
        Platform::Screen::refresh();
        JXSetStateStore(store);
        Platform::Workspace::setBackend(workspace);
        if (!device.plug(2)) std::abort();
        run(JXRuntimeManager::validateDevice);
        run(JXRuntimeManager::workspaceSetup);
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(1366, 1024, false);
        run([&](auto completion) { JXRuntimeManager::enableDisplayWithConfigCompletion(config, std::move(completion)); });
        QVScreenArrangementEnvironment environment;
        environment.selectionScreen = [] { return std::shared_ptr<Platform::Screen>(); };
        environment.setSelectedScreen = [](const std::shared_ptr<Platform::Screen>&) {};
        manager = QVScreenArrangementManager::managerWithEnvironment(std::move(environment));
        service->addObserver(manager);
        drain();
        if (!JXDeviceCore::deviceMonitor(*store)) std::abort();
    }
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<Platform::Display::FakeDisplayBackend> fake = std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<JXMemoryStateStore> store =
        std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
    JXDeviceSimulator device{store};
    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::shared_ptr<QVScreenArrangementManager> manager;
    std::shared_ptr<QVNexelService> service = QVService::serverServiceWithChannel<QVNexelService>(nullptr);
    uint64_t inputs = 0;
};

// Every monitor's name and place in the root.
std::vector<std::pair<std::string, Platform::Rect>> layout(const JXStateStore& store) {
    std::vector<std::pair<std::string, Platform::Rect>> out;
    for (const auto& m : store.monitors()) out.emplace_back(m.name, m.rootRect);
    return out;
}

void receive(QVNexelService& service, uint8_t type, const uint8_t* payload, size_t length) {
    auto message = QVFuzzStreamMessage(kChannel, type, payload, length);
    service.streamDidReceiveMessageType(*message, type);
}

// The request the message makes, decided on a copy as the service decodes it.
QVNexelServiceRequest request(uint8_t type, const std::vector<uint8_t>& payload) {
    auto message = QVFuzzStreamMessage(kChannel, type, payload.data(), payload.size());
    std::optional<Value> plist;
    if (type == QVNexelMessageTypeInit || type == QVNexelMessageTypeMoveScreen) plist = message->propertyList();
    return QVNexelServiceRequestFromMessage(type, plist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    f.clock->advance(QVDisplaySettingsRequestInterval);
    const auto before = layout(*f.store);
    const size_t panes = f.workspace->openedSettingsPanes().size();
    std::optional<QVNexelMoveRequest> latest;
    bool settings = false;
    for (const auto& record : QVFuzzChannelRecords(data, size)) {
        const auto decided = request(record.type, record.payload);
        if (const auto* move = std::get_if<QVNexelMoveRequest>(&decided)) latest = *move;
        settings |= std::holds_alternative<QVNexelDisplaySystemPreferencesRequest>(decided);
        receive(*f.service, record.type, record.payload.data(), record.payload.size());
    }
    drain();
    const auto after = layout(*f.store);
    if (!latest && after != before) std::abort();
    if (latest) {
        f.manager->moveNexelScreenInDirectionAlignment(latest->direction, latest->alignment);
        if (layout(*f.store) != after) std::abort();
    }
    if (f.workspace->openedSettingsPanes().size() != panes + (settings ? 1 : 0)) std::abort();
    if (XRGlobal::globalSystem()->nexel()->reconfiguring()->value()) std::abort();

    // A genuine move behind it, encoded as the tablet's service sends one.
    const bool right = ++f.inputs % 2 == 0;
    auto genuine = QVWriteData::writeDataWithPropertyList(
        Value(Dictionary{{"direction", Value(uint64_t(right ? 1 : 0))}, {"alignment", Value(uint64_t(1))}}));
    if (!genuine) std::abort();
    receive(*f.service, QVNexelMessageTypeMoveScreen, genuine->bytes(), genuine->length());
    drain();
    const auto nexel = JXDeviceCore::deviceMonitor(*f.store);
    if (!nexel) std::abort();
    const Platform::Rect placed = nexel->rootRect;
    std::optional<Platform::Rect> reference;
    for (const auto& m : f.store->monitors()) {
        if (m.name == nexel->name) continue;
        const Platform::Rect r = m.rootRect;
        if (!reference || (right ? r.origin.x + r.size.width > reference->origin.x + reference->size.width
                                 : r.origin.x < reference->origin.x))
            reference = r;
    }
    if (!reference) std::abort();
    const double x = right ? reference->origin.x + reference->size.width : reference->origin.x - placed.size.width;
    if (placed.origin.x != x || placed.origin.y != reference->origin.y) std::abort();
    return 0;
}
