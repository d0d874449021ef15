// The tests' private X server: a server that exits before it chose a display (as one that lost its
// display number to a server in another network namespace does) is started again.
#include <Platform/Display/XvfbServer.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

TEST(XvfbServer, AServerThatExitsBeforeChoosingADisplayIsStartedAgain) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    TempFolder folder;
    const auto marker = folder.path() / "first-start";
    // An "Xvfb" ahead on PATH that exits at its first start and runs the real server after.
    const auto wrapper = folder.path() / "Xvfb";
    std::ofstream(wrapper) << "#!/bin/sh\nif [ ! -e '" << marker.string() << "' ]; then : > '" << marker.string()
                           << "'; exit 1; fi\n"
                           << "PATH='" << std::getenv("PATH") << "' exec Xvfb \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string path = folder.path().string() + ":" + std::getenv("PATH");
    ScopedEnv env("PATH", path.c_str());

    Platform::Testing::XvfbServer server;
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(server.displayName().empty());
}
