#include "XTestEventPoster.h"

#include "X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace Platform::Display {

XTestPostNotes& XTestPostNotes::shared() {
    // Posters and readers on detached threads may still use it while the process exits.
    static auto* notes = new XTestPostNotes;
    return *notes;
}

void XTestPostNotes::note(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    if (notes_.size() >= kCapacity) notes_.pop_front();
    notes_.push_back({kind, rootX, rootY, button, now});
}

bool XTestPostNotes::take(PointerEventKind kind, int rootX, int rootY, unsigned button, Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    // Notes arrive in time order: the stale ones are at the front.
    while (!notes_.empty() && now - notes_.front().time > kLifetime) notes_.pop_front();
    const auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) {
        return n.kind == kind && n.rootX == rootX && n.rootY == rootY && n.button == button && n.time <= now;
    });
    if (it == notes_.end()) return false;
    notes_.erase(it);
    return true;
}

std::size_t XTestPostNotes::size() const {
    std::lock_guard lock(mutex_);
    return notes_.size();
}

void XTestPostNotes::clear() {
    std::lock_guard lock(mutex_);
    notes_.clear();
}

struct XTestEventPoster::Impl {
    ::Display* connection = nullptr;
    X11ErrorTrap trap;

    ~Impl() {
        if (connection) XCloseDisplay(connection);
    }

    bool flush() {
        if (trap.isBroken()) return false;
        XFlush(connection);
        return !trap.isBroken();
    }
};

XTestEventPoster::XTestEventPoster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XTestEventPoster::~XTestEventPoster() = default;

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = XOpenDisplay(displayName.c_str());
    if (!impl->connection) return nullptr;
    impl->trap.install(impl->connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->connection, &eventBase, &errorBase, &major, &minor)) return nullptr;
    return std::make_unique<XTestEventPoster>(std::move(impl));
}

bool XTestEventPoster::postMotion(int rootX, int rootY) {
    if (impl_->trap.isBroken()) return false;
    XTestPostNotes::shared().note(PointerEventKind::Motion, rootX, rootY, 0, Clock::shared()->now());
    // Screen -1: the screen the pointer is on, which is the only one of our servers.
    XTestFakeMotionEvent(impl_->connection, -1, rootX, rootY, CurrentTime);
    return impl_->flush();
}

bool XTestEventPoster::postButton(unsigned button, bool press, int rootX, int rootY) {
    if (impl_->trap.isBroken()) return false;
    // A motion to where the pointer is already makes no event, so it would leave a note behind.
    ::Window root = 0, child = 0;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    const Bool known = XQueryPointer(impl_->connection, DefaultRootWindow(impl_->connection), &root, &child, &x, &y,
                                     &winX, &winY, &mask);
    if ((!known || x != rootX || y != rootY) && !postMotion(rootX, rootY)) return false;
    XTestPostNotes::shared().note(press ? PointerEventKind::Press : PointerEventKind::Release, rootX, rootY,
                                  button, Clock::shared()->now());
    XTestFakeButtonEvent(impl_->connection, button, press ? True : False, CurrentTime);
    return impl_->flush();
}

}  // namespace Platform::Display
