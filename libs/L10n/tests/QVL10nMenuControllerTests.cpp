// The localisation tool's menu: the language items, the tablet items that follow the channel,
// and the switches that ask for a restart.
#include <L10n/QVL10n.h>
#include <L10n/QVL10nMenuController.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <QVTestSupport/LoopbackChannelPair.h>
#include <QVTestSupport/TempFolder.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

class L10nMenu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance()) return;
        static int argc = 1;
        static char name[] = "L10n_menu_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    void SetUp() override { Platform::UserDefaults::resetStandardForTesting(); }
    void TearDown() override {
        QVL10nResetActiveBundleForTesting();
        Platform::UserDefaults::resetStandardForTesting();
    }

    TempFolder config_, runtime_;
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path().c_str()};
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

}  // namespace

TEST_F(L10nMenu, LanguagesFollowTheLanguageItemInBundleOrderIndentedOnce) {
    QVL10nMenuController controller;
    const auto actions = controller.menu()->actions();
    const int at = actions.indexOf(controller.selectLanguageMenuItem);
    ASSERT_GE(at, 0);
    const std::vector<std::string> expected = {"en", "de", "fr"};
    ASSERT_EQ(controller.languageItems.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actions.value(at + 1 + int(i)), controller.languageItems[i]);
        EXPECT_EQ(controller.languageItems[i]->data().toString().toStdString(), expected[i]);
        EXPECT_EQ(controller.languageItems[i]->property("indentationLevel").toInt(), 1);
    }
    EXPECT_EQ(controller.systemMenuItem->text(), "System Language: en");
}

TEST_F(L10nMenu, TabletItemsShowOnlyWhileConnectedAndSwitchesRestart) {
    qv_test::ChannelPair pair(QVChannelL10n);
    auto service = QVService::serverServiceWithChannel<QVL10nService>(pair.serverChannel);
    QVL10nMenuController controller;
    int relaunches = 0;
    controller.setRelauncher([&] { ++relaunches; });
    controller.setL10nService(service);
    EXPECT_FALSE(controller.iosLoadMenuItem->isVisible());
    pair.connect();
    EXPECT_TRUE(runMainLoopUntil([&] { return controller.iosResetAllMemoryMenuItem->isVisible(); }));
    EXPECT_TRUE(controller.iOSMenuItem->isVisible());
    pair.disconnect();
    EXPECT_TRUE(runMainLoopUntil([&] { return !controller.iosXxxMenuItem->isVisible(); }));

    controller.macDoubleSizeMenuItem->trigger();
    EXPECT_TRUE(QVL10nDoubleLengthEnabled());
    EXPECT_TRUE(controller.macDoubleSizeMenuItem->isChecked());
    EXPECT_TRUE(runMainLoopUntil([&] { return relaunches == 1; }, std::chrono::seconds(5)));
    controller.macDoubleSizeMenuItem->trigger();
    EXPECT_FALSE(QVL10nDoubleLengthEnabled());
    EXPECT_FALSE(controller.macDoubleSizeMenuItem->isChecked());

    // A chosen table that does not load shows the error and does not restart.
    TempFolder files;
    const auto bad = files.write("bad.strings", "\"unterminated = ;");
    int alerts = 0;
    controller.setFileChooser([&] { return std::optional<std::filesystem::path>(bad); });
    controller.setErrorAlert([&](const QVError&) { ++alerts; });
    controller.macOSMenuItem->trigger();
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(runMainLoopUntil([&] { return relaunches == 2; }, std::chrono::seconds(5)));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(relaunches, 2);
}
