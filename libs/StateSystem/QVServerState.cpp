#include "QVServerState.h"

#include <Analytics/QVAnalytics.h>
#include <CorvexFoundation/QVDevice.h>
#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVGeometry.h>
#include <DravelGPU/QVComputeProbes.h>
#include <Platform/Device/JXFunctions.h>
#include <Platform/Display/Screen.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

struct Presence {
    std::mutex lock;
    std::optional<QVServerState::PresencePaths> paths;
    std::optional<bool> wacom, dadiApp, dadiPrefs;
};

Presence& presence() {
    static Presence& shared = *new Presence;
    return shared;
}

bool anyExists(const std::vector<std::string>& paths) {
    std::error_code ec;
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return std::filesystem::exists(p, ec); });
}

// Answers one presence question once (until the table is replaced).
bool decideOnce(std::optional<bool> Presence::*answer, std::vector<std::string> QVServerState::PresencePaths::*paths) {
    auto& p = presence();
    std::lock_guard guard(p.lock);
    if (!(p.*answer)) {
        const auto table = p.paths ? *p.paths : QVServerState::defaultPresencePaths();
        p.*answer = anyExists(table.*paths);
    }
    return *(p.*answer);
}

}  // namespace

QVServerState::PresencePaths QVServerState::defaultPresencePaths() {
    PresencePaths paths;
    // The X.Org Wacom input driver, or the kernel's wacom module (loaded, or installed for this kernel).
    paths.wacomDriver = {"/usr/lib/xorg/modules/input/wacom_drv.so", "/sys/module/wacom"};
    utsname system{};
    if (uname(&system) == 0) {
        const std::string modules = std::string("/lib/modules/") + system.release + "/kernel/drivers/hid/";
        for (const char* file : {"wacom.ko", "wacom.ko.xz", "wacom.ko.zst"}) paths.wacomDriver.push_back(modules + file);
    }
    return paths;
}

void QVServerState::setPresencePathsForTesting(std::optional<PresencePaths> paths) {
    auto& p = presence();
    std::lock_guard guard(p.lock);
    p.paths = std::move(paths);
    p.wacom = p.dadiApp = p.dadiPrefs = std::nullopt;
}

QVServerState::QVServerState() : QVVendableState("QVServerState", {"QVServerStateProtocol"}) {
    defineKey("model", [this] { return Platform::BoxedValue(model()); });
    defineKey("name", [this] { return Platform::BoxedValue(name()); });
}

std::optional<std::string> QVServerState::model() {
    std::lock_guard guard(modelLock_);
    if (!model_) {
        auto value = QVDevice::getSysInfoByName("hw.model");
        if (!value.empty()) model_ = std::move(value);
    }
    return model_;
}

bool QVServerState::wacomDriverInstalled() {
    return decideOnce(&Presence::wacom, &PresencePaths::wacomDriver);
}

// Whether the screen is differenced on a graphics processor now. The Metal mode is played by the
// CPU back end here, so only OpenCL on a GPU counts; asked at every connect, as the back end
// follows the compute-mode setting.
bool QVServerState::metalSupported() {
    return QVComputeModeUsesGPU(QVComputeModeInUse());
}

int QVServerState::dadiAppState() {
    if (decideOnce(&Presence::dadiApp, &PresencePaths::dadiApplication)) return 1;
    if (decideOnce(&Presence::dadiPrefs, &PresencePaths::dadiPreferences)) return -1;
    return 0;
}

std::string QVServerState::currentLocaleIdentifier() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            locale = value;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US_POSIX";
    // Only the letters, digits and separators of a locale name.
    if (locale.size() > 32 || !std::all_of(locale.begin(), locale.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        })) {
        return "en_US_POSIX";
    }
    return locale;
}

void QVServerState::trackAnalytics() {
    const std::string modelText = model().value_or("");
    QVAnalytics::trackEventAttributes(QVStringWithFormat("Mac:%@", modelText));
    const int dadi = dadiAppState();
    const bool wacom = wacomDriverInstalled();
    const bool metal = metalSupported();
    if (dadi == 1) QVAnalytics::trackEventAttributes("Dadi.Installed.v2");
    else if (dadi == -1) QVAnalytics::trackEventAttributes("Dadi.Uninstalled.v2");
    if (wacom) QVAnalytics::trackEventAttributes("Wacom.Installed");
    if (metal) QVAnalytics::trackEventAttributes("Metal.Supported");

    const auto screens = Platform::Screen::screens();
    const int identity = JXHostNativeIdentity();
    const char* interface = identity == 1 ? "mDP" : identity == 2 ? "usbc" : "unknown";
    Platform::Plist::Dictionary info{
        {"model", Platform::Plist::Value(modelText)},
        {"screen-count", Platform::Plist::Value(int64_t(screens.size()))},
        {"locale", Platform::Plist::Value(currentLocaleIdentifier())},
        {"wacom", Platform::Plist::Value(wacom ? "yes" : "no")},
        {"metal", Platform::Plist::Value(metal ? "yes" : "no")},
        {"dadi.v2", Platform::Plist::Value(dadi == 1 ? "yes" : dadi == -1 ? "uninstalled" : "no")},
        {"display-interface", Platform::Plist::Value(interface)},
    };
    double scale = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        info[QVStringWithFormat("screen%d", int(i))] = Platform::Plist::Value(QVStringFromSize(screens[i]->frame().size));
        scale = std::max(scale, screens[i]->backingScaleFactor());
    }
    info["screen-scale"] = Platform::Plist::Value(scale);
    QVAnalytics::trackEventAttributes("MacInfo", info);
}
