#pragma once
// The framework on the in-memory store over a fake display back end: three monitors, FIRST
// (primary) at root (1920, 0) 1440×900, LEFT at (0, 0) 1920×1080, BELOW at (1920, 900)
// 1280×1024, on a 6400×2400 root.
#include <NexelViewDriver/NexelViewDriverHost.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXManager.h>
#include <Platform/Device/JXMemoryStateStore.h>
#include <Platform/Device/JXRuntimeManager.h>
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline Platform::Display::DisplayDescription jxTestMonitor(const char* name, double x, double y, double w, double h,
                                                           bool primary = false) {
    Platform::Display::DisplayDescription d;
    d.name = name;
    d.frame = Platform::makeRect(x, y, w, h);
    d.isMain = primary;
    return d;
}

// Calls a runtime-manager operation and waits (running the main loop) for its completion.
struct JXCall {
    std::atomic<int> calls{0};
    std::mutex mutex;
    JXResult result;
    bool onMainThread = false;
    std::string threadName;

    JXRuntimeManager::Completion completion() {
        return [this](const JXResult& r) {
            std::lock_guard lock(mutex);
            result = r;
            onMainThread = Platform::isMainThread();
            threadName = Platform::currentThreadName();
            calls.fetch_add(1);
        };
    }
    JXResult wait() {
        EXPECT_TRUE(runMainLoopUntil([&] { return calls.load() > 0; }));
        std::lock_guard lock(mutex);
        return result;
    }
};

inline JXResult jxRun(const std::function<void(JXRuntimeManager::Completion)>& op) {
    JXCall call;
    op(call.completion());
    return call.wait();
}

// Records what observers hear, with whether the display was gone when they heard.
struct JXRecordingObserver : JXManagerObserver {
    std::vector<std::string> heard;
    std::vector<QVError> errors;
    bool offMainThread = false;
    bool displayOnAtUnplug = false;
    void nexelManagerDeviceDidPlug(JXManager&, const std::shared_ptr<JXDeviceProxy>& device) override {
        offMainThread |= !Platform::isMainThread();
        heard.push_back("plug " + std::to_string(device->identity()));
    }
    void nexelManagerDeviceDidUnplug(JXManager&, const std::shared_ptr<JXDeviceProxy>&) override {
        offMainThread |= !Platform::isMainThread();
        displayOnAtUnplug = JXDisplay::isDeviceDisplayEnabled() || JXDisplay::deviceDisplay()->screen() != nullptr;
        heard.push_back("unplug");
    }
    void nexelManagerCriticalError(JXManager&, const QVError& error) override {
        offMainThread |= !Platform::isMainThread();
        heard.push_back("critical");
        errors.push_back(error);
    }
};

// A store that forwards to another and refuses monitor changes (set and move) after the first
// `allowed` ones: `refused` of them, then none again (-1: all of them).
class JXRefusingStore final : public JXStateStore {
public:
    JXRefusingStore(std::shared_ptr<JXStateStore> inner, int allowed, int refused = -1)
        : inner_(std::move(inner)), allowed_(allowed), refused_(refused) {}
    std::vector<uint32_t> numbers(std::string_view key) const override { return inner_->numbers(key); }
    bool setNumbers(std::string_view key, const std::vector<uint32_t>& values) override { return inner_->setNumbers(key, values); }
    std::optional<std::vector<uint32_t>> updateNumbers(std::string_view key,
                                                       const std::function<void(std::vector<uint32_t>&)>& change) override {
        return inner_->updateNumbers(key, change);
    }
    std::string text(std::string_view key) const override { return inner_->text(key); }
    bool setText(std::string_view key, std::string_view text) override { return inner_->setText(key, text); }
    std::vector<JXMonitor> monitors() const override { return inner_->monitors(); }
    Platform::Size rootSize() const override { return inner_->rootSize(); }
    Platform::Size maxRootSize() const override { return inner_->maxRootSize(); }
    bool setRootSize(Platform::Size size) override { return inner_->setRootSize(size); }
    bool setMonitor(const std::string& name, Platform::Rect rect, const std::vector<uint8_t>& edid, int scale) override {
        return allow() && inner_->setMonitor(name, rect, edid, scale);
    }
    bool deleteMonitor(const std::string& name) override { return inner_->deleteMonitor(name); }
    bool moveMonitor(const std::string& name, Platform::Point origin) override {
        return allow() && inner_->moveMonitor(name, origin);
    }
    void setChangeHandler(std::function<void()> handler) override { inner_->setChangeHandler(std::move(handler)); }

private:
    bool allow() {
        std::lock_guard lock(mutex_);
        if (allowed_ > 0) return --allowed_, true;
        if (refused_ == 0) return true;
        if (refused_ > 0) --refused_;
        return false;
    }

    std::shared_ptr<JXStateStore> inner_;
    std::mutex mutex_;
    int allowed_;
    int refused_;
};

class JXMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake->setDisplays({jxTestMonitor("FIRST", 1920, 0, 1440, 900, true), jxTestMonitor("LEFT", 0, 0, 1920, 1080),
                           jxTestMonitor("BELOW", 1920, 900, 1280, 1024)});
        Platform::Display::setBackend(fake);
        Platform::Screen::refresh();
        JXSetStateStore(store);
    }
    void TearDown() override {
        driver.reset();
        // Let the framework thread and the main loop finish what this test started.
        JXDeviceCore::shared().performAndWait([](JXStateStore&) { return JXResult::success(); });
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        JXSetStateStore(std::make_shared<JXMemoryStateStore>(nullptr, Platform::Size{}, Platform::Size{}));
        Platform::Display::setBackend(nullptr);
    }
    // Runs the display driver's logic on the store, as its program does on the X server (tests
    // that call it link NexelViewDriverCore).
    void attachDriver() {
        auto host = std::make_shared<NexelViewDriverHost>(store, 4242);
        ASSERT_EQ(host->start(), NexelViewDriverHost::Start::Started);
        driver = std::move(host);
    }
    // Plug, validate, workspace; each must succeed.
    void prepare() {
        ASSERT_TRUE(device.plug(2));
        ASSERT_TRUE(jxRun(JXRuntimeManager::validateDevice).isSuccess());
        ASSERT_TRUE(jxRun(JXRuntimeManager::workspaceSetup).isSuccess());
    }
    static JXResult enable(uint16_t w, uint16_t h, bool retina) {
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(w, h, retina);
        return jxRun([&](auto c) { JXRuntimeManager::enableDisplayWithConfigCompletion(config, std::move(c)); });
    }
    static JXResult configure(uint16_t w, uint16_t h, bool retina) {
        const auto config = JXDisplayConfig::displayConfigWithWidthHeightRetina(w, h, retina);
        return jxRun([&](auto c) { JXRuntimeManager::configureDisplayWithConfigCompletion(config, std::move(c)); });
    }

    std::shared_ptr<Platform::Display::FakeDisplayBackend> fake = std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<JXMemoryStateStore> store =
        std::make_shared<JXMemoryStateStore>(fake, Platform::Size{6400, 2400}, Platform::Size{6400, 2400});
    JXDeviceSimulator device{store};
    std::shared_ptr<void> driver;
};
