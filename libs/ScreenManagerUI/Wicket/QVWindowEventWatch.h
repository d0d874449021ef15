#pragma once
// Hears some events of an overlay window's widget that the Kit's window does not pass on (the
// window moved; it became or stopped being the active window) and calls back with the event's
// type, before the widget handles it. Owned by the window's controller, which it must not
// outlive the window of. Main thread.
#include <QEvent>

#include <functional>
#include <memory>
#include <vector>

namespace Platform::Kit {
class OverlayWindow;
}

class QVWindowEventWatch {
public:
    using Handler = std::function<void(QEvent::Type)>;
    QVWindowEventWatch(Platform::Kit::OverlayWindow& window, std::vector<QEvent::Type> types, Handler handler);
    ~QVWindowEventWatch();
    QVWindowEventWatch(const QVWindowEventWatch&) = delete;
    QVWindowEventWatch& operator=(const QVWindowEventWatch&) = delete;

private:
    struct Filter;
    std::unique_ptr<Filter> filter_;
};
