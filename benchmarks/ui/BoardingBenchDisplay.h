#pragma once
// What the onboarding benchmarks share: a private Xvfb (1440 × 900, no window manager, no
// compositor) with the application on it, made once per process, and a clock of the paints of
// any widget beside counts of the work that is not drawing.
#include <Platform/Display/XvfbServer.h>
#include <Platform/Kit/Application.h>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProcessCpu.h"

// Paint events of any widget, one per event-loop pass (paints within 1 ms count once), and the
// layout passes, geometry changes and restacking of any widget.
struct PaintCounter final : QObject {
    std::vector<std::chrono::steady_clock::time_point> paints;
    uint64_t layouts = 0, resizes = 0, moves = 0, restacks = 0;
    void clear() {
        paints.clear();
        layouts = resizes = moves = restacks = 0;
    }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Paint: {
            const auto now = std::chrono::steady_clock::now();
            if (paints.empty() || now - paints.back() > std::chrono::milliseconds(1)) paints.push_back(now);
            break;
        }
        case QEvent::LayoutRequest: ++layouts; break;
        case QEvent::Resize: ++resizes; break;
        case QEvent::Move: ++moves; break;
        case QEvent::ZOrderChange: ++restacks; break;
        default: break;
        }
        return false;
    }
};

struct BoardingBenchDisplay {
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    pid_t xvfb = 0;
    PaintCounter* counter = nullptr;
    bool ready = false;
};

// The process's display; program names the application.
inline BoardingBenchDisplay& boardingBenchDisplay(const char* program) {
    static BoardingBenchDisplay* display = [program] {
        auto* d = new BoardingBenchDisplay();
        d->server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "1440x900x24");
        const std::string name = d->server->displayName();
        if (name.empty()) return d;
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static std::string programName = program;
        static char* argv[] = {programName.data(), nullptr};
        Platform::Kit::Application::initialize(argc, argv);
        d->counter = new PaintCounter();
        qApp->installEventFilter(d->counter);
        d->xvfb = childNamed("Xvfb");
        d->server->endWithThisProcess();
        d->ready = d->xvfb > 0;
        return d;
    }();
    return *display;
}
