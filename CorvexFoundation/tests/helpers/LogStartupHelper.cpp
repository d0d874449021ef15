// Started by the log manager tests with a temporary HOME: logging has already started when main
// runs (the library's load-time hook), so this only adds a few records and optionally writes
// the manager's tail of the log file to a file.
#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVLogManager.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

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
    if (argc == 2 && std::strcmp(argv[1], "exit-while-logging") == 0) {
        // A thread still logging while the process runs its exit-time destructors.
        std::atomic<bool> started{false};
        std::thread([&started] {
            for (;;) {
                QVLogInfo("still logging");
                started = true;
            }
        }).detach();
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
