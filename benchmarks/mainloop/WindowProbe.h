#pragma once
// How long the program's window waits for its events while the main loop is busy. The process
// runs as the program does: Qt's loop on a private Xvfb hosts the main run loop. A thread with an
// X connection of its own clears a pixel of a small window with exposures every 20 ms and times
// until the window's repaint (Qt's expose or paint event of the window) reaches the
// main thread: a window event queued behind whatever
// the main loop holds, not a work item in its queue.
#include <Platform/Display/XvfbServer.h>
#include <Platform/Kit/Application.h>

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv_bench {

// An X connection of the probe's own (XExposer.cpp keeps Xlib's macros out of Qt's and Eigen's way).
struct XExposer {
    XExposer();
    ~XExposer();
    bool isOpen() const { return display_ != nullptr; }
    // Clears a pixel of the window with exposures, so the server sends it an Expose at once.
    void exposePixel(unsigned long window);

private:
    void* display_ = nullptr;
};

inline constexpr auto kWindowProbeEvery = std::chrono::milliseconds(20);

struct WindowProbeFigures {
    std::vector<double> waits;  // ms, sorted
    size_t lost = 0;            // no Expose within 2 s
    double worst() const { return waits.empty() ? -1 : waits.back(); }
    double median() const { return waits.empty() ? -1 : waits[waits.size() / 2]; }
    size_t over(double ms) const {
        return size_t(waits.end() - std::upper_bound(waits.begin(), waits.end(), ms));
    }
};

// Runs Qt's own loop (as the program's top level does) until done or the limit.
inline bool runQtUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(int(limit.count()), &loop, [&] { loop.quit(); });
    loop.exec();
    return done();
}

class WindowProbe {
public:
    // The process's display and window, made once.
    static WindowProbe& shared() {
        static WindowProbe* probe = new WindowProbe();
        return *probe;
    }
    bool ready() const { return ready_; }

    // Probes on a thread of its own until stopped; the caller runs Qt's loop meanwhile.
    void start() {
        {
            std::lock_guard guard(lock_);
            figures_ = {};
        }
        stop_ = false;
        thread_ = std::thread([this] { probe(); });
    }
    WindowProbeFigures stop() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        exposed_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard guard(lock_);
        std::sort(figures_.waits.begin(), figures_.waits.end());
        return figures_;
    }

private:
    struct ExposeClock final : QObject {
        explicit ExposeClock(WindowProbe& probe) : probe(probe) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // Qt turns an exposure of a window already shown into a paint event of the window.
            if (event->type() == QEvent::Expose || event->type() == QEvent::Paint) {
                std::lock_guard guard(probe.lock_);
                ++probe.exposes_;
                probe.exposed_.notify_all();
            }
            return false;
        }
        WindowProbe& probe;
    };

    WindowProbe() {
        server_ = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "1440x900x24");
        const std::string name = server_->displayName();
        if (name.empty()) return;
        server_->endWithThisProcess();
        ::setenv("DISPLAY", name.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static std::string program = "mainloop_benchmark";
        static char* argv[] = {program.data(), nullptr};
        Platform::Kit::Application::initialize(argc, argv);
        window_ = new QWidget();
        window_->setGeometry(20, 20, 64, 64);
        window_->show();
        if (!window_->windowHandle()) return;
        window_->windowHandle()->installEventFilter(new ExposeClock(*this));
        if (!runQtUntil([&] { return window_->windowHandle()->isExposed(); }, std::chrono::seconds(10))) return;
        windowId_ = static_cast<unsigned long>(window_->winId());
        ready_ = true;
    }

    void probe() {
        XExposer exposer;
        if (!exposer.isOpen()) return;
        while (!stop_) {
            std::this_thread::sleep_for(kWindowProbeEvery);
            std::unique_lock guard(lock_);
            const uint64_t before = exposes_;
            const auto start = std::chrono::steady_clock::now();
            exposer.exposePixel(windowId_);
            // A probe still waiting when the caller stops running Qt's loop counts for nothing.
            if (exposed_.wait_for(guard, std::chrono::seconds(2), [&] { return exposes_ > before || stop_; })) {
                if (exposes_ > before)
                    figures_.waits.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            } else {
                ++figures_.lost;
            }
        }
    }

    std::unique_ptr<Platform::Testing::XvfbServer> server_;
    QWidget* window_ = nullptr;
    unsigned long windowId_ = 0;
    bool ready_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable exposed_;
    uint64_t exposes_ = 0;
    WindowProbeFigures figures_;
};

}  // namespace qv_bench
