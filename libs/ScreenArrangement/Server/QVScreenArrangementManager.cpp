#include "QVScreenArrangementManager.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Nexel/QVNexelMainQueue.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVLogThrottle.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXConstants.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXSystemDisplayManager.h>
#include <Platform/Display/DisplayConfiguration.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>
#include <RuntimeSystem_v2/XRScreenSystem.h>
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVScreenSelection.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

std::shared_ptr<XRScreenSystem> screenSystem() { return XRGlobal::globalSystem()->screen(); }


}  // namespace

QVScreenArrangementEnvironment QVScreenArrangementEnvironment::standard() {
    QVScreenArrangementEnvironment environment;
    environment.selectionScreen = []() -> std::shared_ptr<Platform::Screen> {
        const auto selection = QVScreenManager::sharedScreenManager().screenSelection();
        return selection ? selection->screen() : nullptr;
    };
    environment.setSelectedScreen = [](const std::shared_ptr<Platform::Screen>& screen) {
        QVScreenManager::sharedScreenManager().setSelectedScreen(screen);
    };
    environment.selectionDidChangeNotification = QVScreenManagerScreenSelectionDidChangeNotification;
    return environment;
}

std::shared_ptr<QVScreenArrangementManager> QVScreenArrangementManager::sharedManager() {
    static const auto* shared =
        new std::shared_ptr<QVScreenArrangementManager>(managerWithEnvironment(QVScreenArrangementEnvironment::standard()));
    return *shared;
}

std::shared_ptr<QVScreenArrangementManager> QVScreenArrangementManager::managerWithEnvironment(
    QVScreenArrangementEnvironment environment) {
    auto manager = std::make_shared<QVScreenArrangementManager>(Private{}, std::move(environment));
    manager->boot();
    return manager;
}

// One throttle per line a move can end with, so that one kind does not hide another.
struct QVScreenArrangementManager::MoveLogs {
    QVLogThrottle refused, missing, noReference, itself, inPlace, failed, moved;
};

QVScreenArrangementManager::QVScreenArrangementManager(Private, QVScreenArrangementEnvironment environment)
    : environment_(std::move(environment)), peerLog_(std::make_unique<QVLogThrottle>()),
      moveLogs_(std::make_unique<MoveLogs>()) {}

QVScreenArrangementManager::~QVScreenArrangementManager() {
    Platform::Display::removeReconfigurationCallback(&QVScreenArrangementManager::reconfigured, this);
    observations_.clear();
    selectionObservation_.reset();
    screenSystem()->selectedScreenIndex()->removeObserver(this);
}

void QVScreenArrangementManager::boot() {
    JXInstallDisplayOriginHandler();
    Platform::Display::registerReconfigurationCallback(&QVScreenArrangementManager::reconfigured, this);
    std::weak_ptr<QVScreenArrangementManager> weak = weak_from_this();
    auto& center = Platform::NotificationCenter::defaultCenter();
    using Method = void (QVScreenArrangementManager::*)();
    const std::pair<const char*, Method> notices[] = {{QVHostDidConnectNotification, &QVScreenArrangementManager::hostDidConnect},
                                                      {QVHostDidDisconnectNotification, &QVScreenArrangementManager::hostDidDisconnect}};
    for (const auto& notice : notices) {
        const Method method = notice.second;
        observations_.push_back(center.addObserver(notice.first, nullptr, [weak, method](const Platform::Notification&) {
            QVNexelPerformOnMain([weak, method] {
                if (auto self = weak.lock()) ((*self).*method)();
            });
        }));
    }
}

void QVScreenArrangementManager::reconfigured(Platform::Display::DisplayID, uint32_t, void* userInfo) {
    // The callback is withdrawn before the manager goes; the post holds it weakly.
    auto* self = static_cast<QVScreenArrangementManager*>(userInfo);
    std::weak_ptr<QVScreenArrangementManager> weak = self->weak_from_this();
    QVNexelPerformOnMain([weak] {
        if (auto manager = weak.lock()) manager->rebuildScreenList();
    });
}

void QVScreenArrangementManager::hostDidConnect() {
    rebuildScreenList();
    if (observingSelection_) return;
    observingSelection_ = true;
    std::weak_ptr<QVScreenArrangementManager> weak = weak_from_this();
    if (!environment_.selectionDidChangeNotification.empty())
        selectionObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
            environment_.selectionDidChangeNotification, nullptr, [weak](const Platform::Notification&) {
                QVNexelPerformOnMain([weak] {
                    if (auto self = weak.lock()) self->updateSelectedScreenIndexPreferringNexel(false);
                });
            });
    screenSystem()->selectedScreenIndex()->addObserver(shared_from_this());
}

void QVScreenArrangementManager::hostDidDisconnect() {
    observingSelection_ = false;
    selectionObservation_.reset();
    screenSystem()->selectedScreenIndex()->removeObserver(this);
}

void QVScreenArrangementManager::rebuildScreenList() {
    Platform::Plist::Array list;
    for (const auto& display : JXSystemDisplayManager::sharedInstance().availableDisplays()) {
        const std::string name =
            display->name().empty() ? QVLocalizedString("zoomMove/unknownDisplay") : display->name();
        const int64_t vendor = display->vendorID() == JXDisplayCorvexCoVendorID ? -1 : display->vendorID() == 1452 ? 1 : 0;
        list.emplace_back(Dictionary{{"localizedName", Value(name)},
                                     {"frame", Value(QVStringFromRect(display->bounds()))},
                                     {"vendor", Value(vendor)},
                                     {"displayID", Value(int64_t(display->identifier().integer()))},
                                     {"isMirrored", Value(display->isMirroring())}});
    }
    const auto all = screenSystem()->allScreens();
    const Value value(std::move(list));
    if (all->plistValue() == std::optional<Value>(value)) return;
    all->setPlistValue(value);
    updateSelectedScreenIndexPreferringNexel(true);
}

void QVScreenArrangementManager::updateSelectedScreenIndexPreferringNexel(bool preferNexel) {
    std::shared_ptr<Platform::Screen> screen = environment_.selectionScreen ? environment_.selectionScreen() : nullptr;
    if (preferNexel && JXDisplay::isDeviceDisplayEnabled())
        if (auto nexel = JXDisplay::deviceDisplay()->screen()) screen = nexel;
    if (!screen) return;
    const auto all = screenSystem()->allScreens()->plistValue();
    if (!all || !all->array()) return;
    const auto& entries = *all->array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Value* id = entries[i].find("displayID");
        if (!id || id->uint64Value() != uint64_t(uint32_t(screen->displayNumber()))) continue;
        if (screenSystem()->selectedScreenIndex()->value() != int64_t(i)) screenSystem()->selectedScreenIndex()->setValue(int64_t(i));
        return;
    }
}

void QVScreenArrangementManager::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    if (object.get() != static_cast<QVRuntimeObject*>(screenSystem()->selectedScreenIndex().get())) return;
    const auto selected = screenSystem()->selectedScreen();
    std::shared_ptr<Platform::Screen> match;
    if (selected) {
        for (const auto& screen : Platform::Screen::screens())
            if (int64_t(screen->displayNumber()) == selected->displayID()->value()) {
                match = screen;
                break;
            }
    }
    if (environment_.setSelectedScreen) environment_.setSelectedScreen(match);
}

void QVScreenArrangementManager::didReceiveMoveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment) {
    if (alignment > 4) {
        peerLog_->logError("Refused a move with alignment %@", alignment);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const bool queued = pendingMove_.has_value();
        pendingMove_ = Move{direction, alignment};
        if (queued) return;  // the waiting post takes the latest
    }
    std::weak_ptr<QVScreenArrangementManager> weak = weak_from_this();
    Platform::RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Move> move;
        {
            std::lock_guard lock(self->mutex_);
            move = std::exchange(self->pendingMove_, std::nullopt);
        }
        if (move) self->moveNexelScreenInDirectionAlignment(move->direction, move->alignment);
    });
}

void QVScreenArrangementManager::didReceiveDisplaySystemPreferences() {
    {
        std::lock_guard lock(mutex_);
        const auto now = Platform::Clock::shared()->now();
        if (preferencesQueued_ || (lastPreferences_ && now - *lastPreferences_ < QVDisplaySettingsRequestInterval)) {
            peerLog_->logInfo("Display settings were asked for just now; not opening them again");
            return;
        }
        preferencesQueued_ = true;
        lastPreferences_ = now;
    }
    std::weak_ptr<QVScreenArrangementManager> weak = weak_from_this();
    Platform::RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->preferencesQueued_ = false;
        }
        self->openDisplaySystemPreferences();
    });
}

void QVScreenArrangementManager::openDisplaySystemPreferences() {
    QVError error;
    if (!Platform::Workspace::openSettingsPane(environment_.displaySettingsDesktopIDs, &error))
        QVLogError("Could not open the display settings: %@", error.description);
}

void QVScreenArrangementManager::moveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment) {
    if (alignment > 4) {
        moveLogs_->refused.logError("Refused a move with alignment %@", alignment);
        return;
    }
    auto& displays = JXSystemDisplayManager::sharedInstance();
    if (const auto nexel = displays.nexelDisplay(); nexel && nexel->isMirroring()) {
        displays.batchChanges([&](JXDisplayChangeBatch& batch) { batch.mirrorDisplaysWithPrimary({nexel->identifier()}, std::nullopt); });
    }
    const auto nexelScreen = JXDisplay::deviceDisplay()->screen();
    if (!nexelScreen) {
        moveLogs_->missing.logError("Couldn't find Nexel display to move");
        return;
    }
    const auto screens = Platform::Screen::screens();
    std::vector<Platform::Rect> frames;
    for (const auto& s : screens) frames.push_back(s->frame());
    // The reference among the other screens: leftmost for 0, rightmost for 1, the first screen
    // for 2 and 3.
    std::shared_ptr<Platform::Screen> reference;
    for (const auto& s : screens) {
        if (s == nexelScreen) continue;
        const Platform::Rect f = s->frame();
        if (direction == 0) {
            if (!reference || f.origin.x < reference->frame().origin.x) reference = s;
        } else if (direction == 1) {
            if (!reference || f.origin.x + f.size.width > reference->frame().origin.x + reference->frame().size.width) reference = s;
        } else if (direction <= 3) {
            reference = s;
            break;
        }
    }
    if (!reference) {
        moveLogs_->noReference.logInfo("No screen provided. Not moving Nexel screen");
        return;
    }
    if (reference == nexelScreen) {
        moveLogs_->itself.logError("Can't position Nexel relative to itself");
        return;
    }
    const double h = QVOriginScreenHeight(frames);
    const Platform::Rect a = QVGlobalDisplayRect(nexelScreen->frame(), h);
    const auto origin = QVNexelScreenOrigin(direction, alignment, a, QVGlobalDisplayRect(reference->frame(), h));
    if (!origin) return;
    if (double(origin->x) == a.origin.x && double(origin->y) == a.origin.y) {
        moveLogs_->inPlace.logInfo("Nexel frame already in correct position");
        return;
    }
    const auto reconfiguring = XRGlobal::globalSystem()->nexel()->reconfiguring();
    reconfiguring->setValue(true);
    auto configuration = Platform::Display::beginConfiguration();
    Platform::Display::configureDisplayOrigin(configuration, JXDisplay::deviceDisplayID(), origin->x, origin->y);
    const int error = Platform::Display::completeConfiguration(configuration, Platform::Display::ConfigurePermanently);
    if (error != Platform::Display::kConfigurationSuccess) {
        moveLogs_->failed.logError("Error moving Nexel display: %d", error);
        Platform::Display::cancelConfiguration(configuration);
    } else {
        moveLogs_->moved.logInfo("Successfully moved nexel display!");
    }
    reconfiguring->setValue(false);
}
