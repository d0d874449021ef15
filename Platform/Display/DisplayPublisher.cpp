#include "DisplayPublisher.h"

#include "Reconfiguration.h"
#include "Screen.h"

#include <Platform/Base/NotificationCenter.h>

namespace Platform::Display {

void DisplayPublisher::start(DisplayFacts facts) {
    std::scoped_lock lock(publishMutex_, latestMutex_);
    assignDisplayIDs(facts.displays, {});
    published_ = facts.displays;
    latest_ = std::move(facts);
}

std::vector<DisplayDescription> DisplayPublisher::update(DisplayFacts facts) {
    std::lock_guard lock(latestMutex_);
    assignDisplayIDs(facts.displays, latest_.displays);
    latest_ = std::move(facts);
    return latest_.displays;
}

DisplayFacts DisplayPublisher::latest() const {
    std::lock_guard lock(latestMutex_);
    return latest_;
}

void DisplayPublisher::publish() {
    std::lock_guard lock(publishMutex_);
    DisplayFacts now = latest();
    auto changes = reconfigurationChanges(published_, now.displays);
    published_ = now.displays;
    bool screensChanged = false;
    if (auto generation = backendGenerationIfPublisher(this)) {
        screensChanged = Screen::update(*generation, now.displays, now.rootSize);
    }
    for (const auto& [display, flags] : changes) deliverReconfiguration(display, flags);
    if (screensChanged) NotificationCenter::defaultCenter().post(ScreenParametersDidChangeNotification);
}

}  // namespace Platform::Display
