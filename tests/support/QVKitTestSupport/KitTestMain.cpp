// GoogleTest main of the Qt tests: makes the application before any test runs, in the platform
// the build chose (QV_KIT_TEST_PLATFORM: "offscreen", or "xcb" on a private Xvfb server started
// here). Listing the tests (discovery) needs no display and starts no server.
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Kit/Application.h>

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "KitTestSupport.h"

namespace {
std::string gDisplayName;
}

const std::string& kitTestDisplayName() {
    return gDisplayName;
}

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const char* requested = std::getenv("QV_KIT_TEST_PLATFORM");
    std::string platform = requested && *requested ? requested : "offscreen";
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    if (GTEST_FLAG_GET(list_tests)) {
        platform = "offscreen";
    } else if (platform == "xcb") {
        server = std::make_unique<Platform::Testing::XvfbServer>(std::chrono::seconds(20), "1280x800x24");
        gDisplayName = server->displayName();
        if (gDisplayName.empty()) {
            fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", gDisplayName.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    Platform::Kit::Application::initialize(argc, argv);
    // Goldens depend on the style and the font: both pinned here, the fonts by fontconfig.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("DejaVu Sans", 10));
    const int result = RUN_ALL_TESTS();
    // Every client of the private server goes before the server does: Qt's connection, then the
    // display back end's (its event thread ends with it).
    Platform::Kit::Application::shutdownForTesting();
    Platform::Display::setBackend(std::make_shared<Platform::Display::FakeDisplayBackend>());
    server.reset();
    return result;
}

// Qt's xcb platform opens the session bus through libdbus, which keeps its connection data for
// the process; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
