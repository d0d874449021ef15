#include "Screen.h"

#include "Reconfiguration.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Platform {

namespace {

using Display::DisplayDescription;
using Display::DisplayID;

struct Facts {
    std::string name;
    Rect frame;
    double scale = 1;
    std::vector<uint8_t> edid;
    std::vector<uint8_t> iccProfile;
    uint32_t vendorNumber = 0;
    Rect rootPixelRect;
    bool attached = false;
    friend bool operator==(const Facts&, const Facts&) = default;
};

struct Registry {
    std::mutex mutex;
    std::map<DisplayID, std::shared_ptr<Screen>> all;  // every screen ever seen, for identity
    std::vector<std::shared_ptr<Screen>> attached;     // the first screen first
    std::optional<uint64_t> generation;                // of the back end the facts came from
    uint64_t version = 0;                              // factsVersion()
    std::function<std::shared_ptr<Screen>()> mainScreenProvider;
};

// Outlives exit-time destructors: a back end's thread may still publish while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The monitor's rectangle within the root window; one wholly outside keeps its origin and
// gets no size.
Rect clipToRoot(Rect r, std::optional<Size> root) {
    if (!root) return r;
    const double x0 = std::max(r.origin.x, 0.0), y0 = std::max(r.origin.y, 0.0);
    const double x1 = std::min(r.origin.x + r.size.width, root->width);
    const double y1 = std::min(r.origin.y + r.size.height, root->height);
    if (x1 <= x0 || y1 <= y0) return Rect{r.origin, {}};
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

std::size_t firstScreenIndex(const std::vector<DisplayDescription>& displays) {
    auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
    if (it == displays.end()) {
        it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.frame.origin == Point{}; });
    }
    return it == displays.end() ? 0 : static_cast<std::size_t>(it - displays.begin());
}

// The screens' facts in screen order, first screen first.
std::vector<std::pair<DisplayID, Facts>> screenFacts(const std::vector<DisplayDescription>& displays,
                                                     std::optional<Size> rootSize) {
    std::vector<std::pair<DisplayID, Facts>> result;
    if (displays.empty()) return result;
    std::vector<const DisplayDescription*> ordered;
    const std::size_t first = firstScreenIndex(displays);
    ordered.push_back(&displays[first]);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (i != first) ordered.push_back(&displays[i]);
    }
    Point firstOrigin;
    double firstHeight = 0;  // points
    for (const DisplayDescription* d : ordered) {
        Facts f;
        f.name = d->name;
        f.scale = d->scale == 2 ? 2 : 1;
        f.edid = d->edid;
        f.iccProfile = d->iccProfile;
        f.vendorNumber = d->vendorNumber ? d->vendorNumber : Display::vendorNumberFromEDID(d->edid);
        f.rootPixelRect = clipToRoot(d->frame, rootSize);
        f.attached = true;
        const Rect& r = f.rootPixelRect;
        if (result.empty()) {
            firstOrigin = r.origin;
            firstHeight = r.size.height / f.scale;
        }
        const double w = r.size.width / f.scale, h = r.size.height / f.scale;
        f.frame = makeRect(r.origin.x - firstOrigin.x, firstHeight - (r.origin.y - firstOrigin.y) - h, w, h);
        result.emplace_back(d->displayID, std::move(f));
    }
    return result;
}

// Takes the facts from the back end in use when they came from another one (or none yet).
void ensureCurrent() {
    auto [backend, generation] = Display::backendAndGeneration();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.generation == generation) return;
    }
    backend->refresh();
}

}  // namespace

struct Screen::State {
    mutable std::mutex mutex;
    Facts facts;
    Display::DisplayID number = 0;
};

Screen::Screen(Display::DisplayID number) : state_(std::make_unique<State>()) {
    state_->number = number;
}

Screen::~Screen() = default;

std::vector<std::shared_ptr<Screen>> Screen::screens() {
    ensureCurrent();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.attached;
}

std::shared_ptr<Screen> Screen::mainScreen() {
    ensureCurrent();
    auto& r = registry();
    std::function<std::shared_ptr<Screen>()> provider;
    {
        std::lock_guard lock(r.mutex);
        provider = r.mainScreenProvider;
    }
    if (provider) {
        if (auto screen = provider()) return screen;
    }
    std::lock_guard lock(r.mutex);
    return r.attached.empty() ? nullptr : r.attached.front();
}

void Screen::setMainScreenProvider(std::function<std::shared_ptr<Screen>()> provider) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.mainScreenProvider = std::move(provider);
}

std::shared_ptr<Screen> Screen::screenForDisplayNumber(Display::DisplayID number) {
    ensureCurrent();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.all.find(number);
    return it == r.all.end() ? nullptr : it->second;
}

uint64_t Screen::factsVersion() {
    ensureCurrent();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.version;
}

void Screen::refresh() {
    Display::backend()->refresh();
}

bool Screen::update(uint64_t backendGeneration, const std::vector<Display::DisplayDescription>& displays,
                    std::optional<Size> rootSize) {
    auto facts = screenFacts(displays, rootSize);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.generation = backendGeneration;
    bool changed = false;
    std::vector<std::shared_ptr<Screen>> attached;
    for (auto& [number, f] : facts) {
        auto& screen = r.all[number];
        if (!screen) screen = std::make_shared<Screen>(number);
        {
            std::lock_guard screenLock(screen->state_->mutex);
            if (screen->state_->facts != f) {
                screen->state_->facts = std::move(f);
                changed = true;
            }
        }
        attached.push_back(screen);
    }
    for (const auto& old : r.attached) {
        if (std::find(attached.begin(), attached.end(), old) != attached.end()) continue;
        std::lock_guard screenLock(old->state_->mutex);
        old->state_->facts.attached = false;  // the last facts stay
    }
    if (attached != r.attached) changed = true;
    r.attached = std::move(attached);
    if (changed) ++r.version;
    return changed;
}

Display::DisplayID Screen::displayNumber() const {
    return state_->number;
}

std::string Screen::name() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.name;
}

Rect Screen::frame() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.frame;
}

double Screen::backingScaleFactor() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.scale;
}

ScreenDeviceDescription Screen::deviceDescription() const {
    std::lock_guard lock(state_->mutex);
    return {state_->number, state_->facts.frame.size};
}

std::vector<uint8_t> Screen::edid() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.edid;
}

std::vector<uint8_t> Screen::iccProfile() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.iccProfile;
}

uint32_t Screen::vendorNumber() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.vendorNumber;
}

Rect Screen::rootPixelRect() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.rootPixelRect;
}

bool Screen::isAttached() const {
    std::lock_guard lock(state_->mutex);
    return state_->facts.attached;
}

Point Screen::rootPixelFromScreenPoint(Point topLeftPoint) const {
    std::lock_guard lock(state_->mutex);
    const auto& f = state_->facts;
    return {f.rootPixelRect.origin.x + topLeftPoint.x * f.scale, f.rootPixelRect.origin.y + topLeftPoint.y * f.scale};
}

Point Screen::screenPointFromRootPixel(Point rootPixel) const {
    std::lock_guard lock(state_->mutex);
    const auto& f = state_->facts;
    return {(rootPixel.x - f.rootPixelRect.origin.x) / f.scale, (rootPixel.y - f.rootPixelRect.origin.y) / f.scale};
}

}  // namespace Platform
