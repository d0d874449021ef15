// Brightness paths of a Linux desktop over fakes: the RandR property first, then a built-in
// panel's kernel backlight device in a fake sysfs folder, written through a recording login
// manager, then DDC/CI displays matched by EDID.
#include <MonitorManagement/QVLinuxBacklight.h>

#include <QVTestSupport/TempFolder.h>

#include "FakeBacklight.h"
#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Writes what it is asked into the fake sysfs folder, as the kernel would.
struct RecordingLogind : QVLogindBrightness {
    const TempFolder* sysfs = nullptr;
    std::vector<std::tuple<std::string, std::string, uint32_t>> calls;
    bool setBrightness(const std::string& subsystem, const std::string& name, uint32_t value, std::string*) override {
        calls.emplace_back(subsystem, name, value);
        sysfs->write(name + "/brightness", std::to_string(value) + "\n");
        sysfs->write(name + "/actual_brightness", std::to_string(value) + "\n");
        return true;
    }
};

struct FakeDDC : QVDDCDisplays {
    std::vector<std::vector<uint8_t>> displays;
    std::map<size_t, std::pair<uint16_t, uint16_t>> values;
    std::vector<std::pair<size_t, uint16_t>> sets;
    std::vector<std::vector<uint8_t>> edids() override { return displays; }
    std::optional<std::pair<uint16_t, uint16_t>> brightness(size_t index, std::string* reason) override {
        if (!values.count(index)) {
            *reason = "no answer";
            return std::nullopt;
        }
        return values[index];
    }
    bool setBrightness(size_t index, uint16_t value, std::string*) override {
        sets.emplace_back(index, value);
        values[index].first = value;
        return true;
    }
};

std::vector<uint8_t> edid(uint8_t serial) {
    std::vector<uint8_t> e(256, 0);
    e[12] = serial;
    e[200] = 0x55;  // past the first block: never compared
    return e;
}

struct LinuxBacklightTest : ::testing::Test {
    TempFolder sysfs;
    std::shared_ptr<FakeBacklight> randr = std::make_shared<FakeBacklight>();
    std::shared_ptr<RecordingLogind> logind = std::make_shared<RecordingLogind>();
    std::shared_ptr<FakeDDC> ddc = std::make_shared<FakeDDC>();
    std::shared_ptr<QVLinuxBacklight> backlight;
    void SetUp() override {
        logind->sysfs = &sysfs;
        randr->list = {{1, 11, edid(1), "eDP-1"}, {2, 12, edid(2), "HDMI-1"}, {3, 13, edid(3), "DP-1"}};
        backlight = QVLinuxBacklight::make(randr, sysfs.path(), logind, ddc);
    }
    void device(const std::string& name, const std::string& type, const std::string& value, const std::string& max) {
        sysfs.write(name + "/type", type + "\n");
        sysfs.write(name + "/brightness", value + "\n");
        sysfs.write(name + "/max_brightness", max + "\n");
    }
};

TEST_F(LinuxBacklightTest, ABuiltInPanelUsesTheKernelDeviceThroughTheLoginManager) {
    device("acpi_video0", "firmware", "5", "10");
    device("intel_backlight", "raw", "4800", "96000");
    ASSERT_TRUE(backlight->monitors(64));
    // The firmware device before the raw one.
    EXPECT_EQ(backlight->panelBacklightDevice(), "acpi_video0");
    EXPECT_EQ(backlight->brightness(11, nullptr), 0.5);
    std::string reason;
    ASSERT_TRUE(backlight->setBrightness(11, 0.3, &reason)) << reason;
    EXPECT_EQ(logind->calls, (std::vector<std::tuple<std::string, std::string, uint32_t>>{{"backlight", "acpi_video0", 3}}));
    EXPECT_EQ(backlight->brightness(11, nullptr), 0.3);
    EXPECT_FALSE(backlight->setBrightness(11, 1.5, &reason));
    EXPECT_EQ(logind->calls.size(), 1u);
    // A RandR "Backlight" property, where the driver has one, comes first.
    randr->values[11] = 0.75;
    EXPECT_EQ(backlight->brightness(11, nullptr), 0.75);
    ASSERT_TRUE(backlight->setBrightness(11, 0.25, &reason));
    EXPECT_EQ(randr->sets, (std::vector<std::pair<uint32_t, double>>{{11, 0.25}}));
    EXPECT_EQ(logind->calls.size(), 1u);
}

TEST_F(LinuxBacklightTest, UnreadableDevicesHaveNoBrightness) {
    struct Case {
        const char* value;
        const char* max;
    };
    // No maximum, a zero maximum, words, a number past 32 bits: skipped or refused.
    for (const Case& c : {Case{"5", "0"}, Case{"x", "10"}, Case{"5", "99999999999"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string(c.value) + "/" + c.max);
        TempFolder folder;
        folder.write("panel/brightness", c.value);
        folder.write("panel/max_brightness", c.max);
        const auto other = QVLinuxBacklight::make(randr, folder.path(), logind, nullptr);
        std::string reason;
        EXPECT_FALSE(other->brightness(11, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(other->setBrightness(11, 0.5, &reason));
    }
    EXPECT_TRUE(logind->calls.empty());
    // A value above the maximum reads as full.
    device("panel", "platform", "12", "10");
    EXPECT_EQ(backlight->brightness(11, nullptr), 1.0);
}

TEST_F(LinuxBacklightTest, AnExternalMonitorIsReachedOverDDCByItsEDID) {
    device("acpi_video0", "firmware", "5", "10");
    ddc->displays = {edid(3), edid(2)};
    ddc->values = {{0, {20, 100}}, {1, {300, 400}}};
    ASSERT_TRUE(backlight->monitors(64));
    EXPECT_EQ(backlight->brightness(12, nullptr), 0.75);
    EXPECT_EQ(backlight->brightness(13, nullptr), 0.2);
    std::string reason;
    ASSERT_TRUE(backlight->setBrightness(12, 0.5, &reason)) << reason;
    EXPECT_EQ(ddc->sets, (std::vector<std::pair<size_t, uint16_t>>{{1, 200}}));
    // The kernel device is only a built-in panel's.
    EXPECT_TRUE(logind->calls.empty());
    // A monitor DDC does not list, or one that does not answer, has none.
    ddc->displays = {edid(3)};
    EXPECT_FALSE(backlight->brightness(12, &reason));
    ddc->values.erase(0);
    EXPECT_FALSE(backlight->brightness(13, &reason));
    EXPECT_EQ(reason, "no answer");
    // Without DDC/CI at all, nor for an output never listed.
    EXPECT_FALSE(QVLinuxBacklight::make(randr, sysfs.path(), logind, nullptr)->brightness(13, &reason));
    EXPECT_FALSE(backlight->brightness(99, &reason));
}

}  // namespace

namespace {

// logind's session object on a private bus: records each SetBrightness, refuses when told to.
class FakeSession {
public:
    explicit FakeSession(const PrivateBus& bus)
        : object_(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                  "<node><interface name='org.freedesktop.login1.Session'><method name='SetBrightness'>"
                  "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                  "</method></interface></node>",
                  [this](GVariant* parameters, GDBusMethodInvocation* invocation) { handle(parameters, invocation); }) {}
    bool ready() const { return object_.ready(); }
    std::atomic<bool> refuses{false};
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void handle(GVariant* parameters, GDBusMethodInvocation* invocation) {
        const gchar* subsystem = nullptr;
        const gchar* name = nullptr;
        guint32 value = 0;
        g_variant_get(parameters, "(&s&su)", &subsystem, &name, &value);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::string(subsystem) + " " + name + " " + std::to_string(value));
        }
        if (refuses)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NotInControl", "Not in control");
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    PrivateBusObject object_;
};

}  // namespace

TEST(QVLogindBrightnessTest, SetsThroughTheSessionObjectOfTheLoginManager) {
    PrivateBus bus;
    FakeSession session(bus);
    ASSERT_TRUE(session.ready());
    const auto logind = QVLogindBrightness::systemBus(bus.address);
    std::string reason;
    ASSERT_TRUE(logind->setBrightness("backlight", "intel_backlight", 4321, &reason)) << reason;
    EXPECT_EQ(session.calls(), std::vector<std::string>{"backlight intel_backlight 4321"});
    session.refuses = true;
    EXPECT_FALSE(logind->setBrightness("backlight", "intel_backlight", 1, &reason));
    EXPECT_NE(reason.find("Not in control"), std::string::npos) << reason;
    // No bus there: refused with the reason, not hung.
    TempFolder nowhere;
    EXPECT_FALSE(QVLogindBrightness::systemBus("unix:path=" + (nowhere.path() / "none").string())->setBrightness("backlight", "x", 1, &reason));
    EXPECT_FALSE(reason.empty());
}
