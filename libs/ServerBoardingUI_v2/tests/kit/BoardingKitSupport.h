#pragma once
// Shared fixture of the pane tests: a virtual clock that jumps when the main loop idles, no
// modifier keys, a recording workspace, fresh user defaults, a chosen edition and a fake desktop
// session (an X11 session with everything input needs).
#include <ServerBoardingUI_v2/QVBoardingEdition.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <QVTestSupport/VirtualTime.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Kit/Animation.h>
#include <Platform/Session/FakeSessionBackend.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <Platform/Workspace/Workspace.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

inline QVBoardingEdition classicEdition() { return {}; }
inline QVBoardingEdition nexelEdition() { return {true, false}; }
inline QVBoardingEdition vireoEdition() { return {false, true}; }

inline int logLinesContaining(const std::string& text) {
    int found = 0;
    for (const auto& line : QVCrashReporterLogLines()) found += line.find(text) != std::string::npos;
    return found;
}

struct BoardingKitTest : ::testing::Test {
    VirtualTime time;
    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::shared_ptr<Platform::Session::FakeSessionBackend> session = std::make_shared<Platform::Session::FakeSessionBackend>();

    void SetUp() override {
        time.setIdleJump(true);
        Platform::Kit::Animation::setModifierFlagsProvider([] { return 0u; });
        Platform::Workspace::setBackend(workspace);
        Platform::Session::setBackend(session);
        Platform::UserDefaults::standard().removeObjectForKey("QVFastAnimations");
        QVBoardingEdition::setCurrent(classicEdition());
    }
    void TearDown() override {
        Platform::Workspace::setBackend(nullptr);
        Platform::Session::setBackend(nullptr);
        QVBoardingEdition::setCurrent(std::nullopt);
        Platform::UserDefaults::standard().removeObjectForKey("QVFastAnimations");
    }
    // Runs the main loop (virtual time jumps to each timer) until done; false after 120 virtual s.
    bool runUntil(const std::function<bool()>& done) {
        return Platform::RunLoop::main().runUntil(done, std::chrono::seconds(120));
    }
    double now() const { return std::chrono::duration<double>(time.clock->now().time_since_epoch()).count(); }
};
