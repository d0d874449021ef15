// Started by the log manager tests with a temporary HOME: logging has already started when main
// runs (the library's load-time hook), so this only adds a few records and optionally writes
// the manager's tail of the log file to a file.
#include <CorvexFoundation/CorvexLogger.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVLogManager.h>

#include <Platform/Base/UserDefaults.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Runs before any library's initialiser, so before the log manager starts the back end: a
// record logged here must reach no output.
void logBeforeStart(int argc, char** argv, char**) {
    if (argc == 2 && std::strcmp(argv[1], "log-before-start") == 0)
        corvex_log(1, __FILE__, __LINE__, nullptr, "logged before start");
}

__attribute__((section(".preinit_array"), used)) void (*const preinit)(int, char**, char**) = &logBeforeStart;

}  // namespace

int main(int argc, char** argv) {
    QVComponentLog("RUNTIME", "runtime line");
    QVComponentLogLevel("PREFS", 4, "prefs debug");
    QVComponentLogLevel("UI", 4, "ui debug");
    QVComponentLog("UI", "ui info");
    if (argc == 4 && std::strcmp(argv[1], "tail") == 0) {
        auto data = QVLogManager::sharedManager().tailDataWithMaxLength(std::strtoull(argv[2], nullptr, 10));
        if (!data) return 2;
        std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(data->data()),
                                                       static_cast<std::streamsize>(data->size()));
    }
    if (argc == 2 && std::strcmp(argv[1], "set-default-and-exit") == 0) {
        // Never synchronised here: the change must still reach the file at exit.
        Platform::UserDefaults::standard().setObjectForKey("written at exit", "QVExitFlushCheck");
    }
    if (argc == 2 && std::strcmp(argv[1], "exit-while-logging") == 0) {
        // A thread still logging, reading the main bundle and the standard defaults while the
        // process runs its exit-time destructors.
        static std::atomic<bool> started{false};  // outlives main, as the thread does
        std::thread([] {
            for (;;) {
                QVLogInfo("still logging as %@", QVAppName());
                (void)Platform::UserDefaults::standard().objectForKey("QVLogManagerComponentLevels");
                started = true;
            }
        }).detach();
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
