// The entry point's peer termination against real processes: a copy of this program started
// before is ended, this process never is, and DebugDoNotQuitPeerApp spares the display product's
// secondary app while the other peers still go.
#include <Wicket/QVPeerTermination.h>

#include <QVTestSupport/TempFolder.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/RunningApplication.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A copy of sleep(1) in its own folder with "<name>.bundle" of that identifier beside it.
std::filesystem::path installProgram(const TempFolder& folder, const std::string& name, const std::string& identifier) {
    const auto executable = folder.path() / name / name;
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file("/bin/sleep", executable);
    folder.write(std::filesystem::path(name) / (name + ".bundle") / "Info.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                 "<string>" + identifier + "</string></dict></plist>\n");
    return executable;
}

pid_t start(const std::filesystem::path& executable) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Whether the child was ended by SIGKILL; a child still running is ended here.
bool killed(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool running(const std::string& identifier, size_t count) {
    for (int i = 0; i < 2000; ++i) {
        if (Platform::Workspace::RunningApplication::runningApplicationsWithBundleIdentifier(identifier).size() == count)
            return true;
        ::usleep(5000);
    }
    return false;
}

}  // namespace

TEST(QVPeerTerminationProcesses, ASecondCopyEndsTheFirstAndSparesTheSecondaryAppWhenAsked) {
    TempFolder folder;
    const std::string self = "com.example.wicket.self";
    const auto program = installProgram(folder, "wicket", self);
    const auto secondary = installProgram(folder, "secondary", QVIdentityNexelSecondaryMacBundleID);
    const auto qa = installProgram(folder, "qa", QVIdentityNexelQABundleID);
    // This process plays the second copy: its main bundle is the program's.
    Platform::Bundle::setMainBundlePathForTesting(folder.path() / "wicket" / "wicket.bundle");
    for (const bool spare : {true, false}) {
        SCOPED_TRACE(spare ? "spared" : "not spared");
        auto& defaults = Platform::UserDefaults::standard();
        defaults.setObjectForKey(Platform::Plist::Value(spare), "DebugDoNotQuitPeerApp");
        const pid_t first = start(program), second = start(secondary), tool = start(qa);
        ASSERT_TRUE(running(self, 1) && running(QVIdentityNexelSecondaryMacBundleID, 1) &&
                    running(QVIdentityNexelQABundleID, 1));
        EXPECT_EQ(QVTerminatePeerApplications(), spare ? 2 : 3);
        EXPECT_TRUE(killed(first));
        EXPECT_TRUE(killed(tool));
        EXPECT_EQ(killed(second), !spare);
        defaults.removeObjectForKey("DebugDoNotQuitPeerApp");
    }
    Platform::Bundle::setMainBundlePathForTesting({});
}
