#include <Platform/Sound/Sound.h>

#include <CorvexFoundation/QVCrashReporterLog.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(SoundTest, ProgramNamesMapToThemeSounds) {
    auto recording = std::make_shared<Platform::Sound::RecordingSoundBackend>();
    Platform::Sound::setBackend(recording);
    EXPECT_TRUE(Platform::Sound::playSoundNamed("Blow"));
    EXPECT_TRUE(Platform::Sound::playSoundNamed("Pop"));
    EXPECT_FALSE(Platform::Sound::playSoundNamed("Glass"));
    EXPECT_EQ(recording->played(), (std::vector<std::string>{"device-added", "device-removed"}));
    Platform::Sound::setBackend(nullptr);
}

TEST(SoundTest, NoSoundServerIsLoggedSilence) {
    // No server to reach: the play reports false and says so, and nothing crashes.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    unsetenv("XDG_RUNTIME_DIR");
    QVCrashReporterLogClear();
    auto canberra = Platform::Sound::canberraBackend();
    EXPECT_FALSE(canberra->playEventSound("device-added"));
    bool logged = false;
    for (const auto& line : QVCrashReporterLogLines()) logged |= line.find("Sound device-added stays silent") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
