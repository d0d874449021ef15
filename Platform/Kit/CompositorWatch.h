#pragma once
// Whether a compositing manager runs on the default screen (the selection _NET_WM_CM_S<screen>
// has an owner), and each change of it as a compositor comes or goes. The owner is watched with
// XFixes on an X connection of the watch's own, read on the main thread. Qt's offscreen platform
// (golden tests) counts as composited. Main thread only.
#include <functional>
#include <memory>

namespace Platform::Kit {

class CompositorWatch {
public:
    // The process's watch, made on first use (after the application).
    static CompositorWatch& shared();
    ~CompositorWatch();
    CompositorWatch(const CompositorWatch&) = delete;
    CompositorWatch& operator=(const CompositorWatch&) = delete;

    bool compositorRunning() const;
    // Called on the main thread with the new state after each change; the token removes it.
    int addObserver(std::function<void(bool running)> observer);
    void removeObserver(int token);

private:
    CompositorWatch();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Kit
