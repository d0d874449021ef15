#pragma once
// Runs work on the main thread: at once when already there, otherwise posted to the main run
// loop. Any thread.
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>

#include <functional>

inline void QVNexelPerformOnMain(std::function<void()> work) {
    if (Platform::isMainThread()) work();
    else Platform::RunLoop::main().post(std::move(work));
}
