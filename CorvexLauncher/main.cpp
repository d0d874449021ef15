// The launcher agent: ends its older copies, then watches the display device on the main run loop.
#include "JXLauncherRuntime.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <thread>

int main() {
    if (JXLauncherEndOtherCopies()) std::this_thread::sleep_for(std::chrono::seconds(1));
    JXLauncherPreferences::defaultPreferences();
    JXLauncherRuntime::sharedLauncher();
    QVLogInfo("Launcher agent watching the display device");
    Platform::RunLoop::main().run();
    return 0;
}
