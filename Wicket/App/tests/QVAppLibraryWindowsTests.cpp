// The library windows registered with the real shell, over a delegate that has booted: the
// internal menu works on the delegate's own event service and input rendering.
#include "AppDelegateFixture.h"

#include <WicketApp/QVAppLibraryWindows.h>
#include <WicketApp/QVAppShell.h>

#include <Event/QVEventRenderUnit.h>
#include <Event/QVWicketEventRendering.h>
#include <L10n/QVL10nService.h>

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// The item of that object name in the menu or any of its submenus.
QAction* menuAction(QMenu* menu, const char* objectName) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String(objectName)) return action;
        if (action->menu())
            if (QAction* found = menuAction(action->menu(), objectName)) return found;
    }
    return nullptr;
}

struct InternalMenuFixture : AppDelegateFixture {
    void SetUp() override {
        AppDelegateFixture::SetUp();
        QVAppShellRegisterLibraryWindows(*shell);
        environment.ui = shell;
        auto& defaults = Platform::UserDefaults::standard();
        defaults.setObjectForKey(Platform::Plist::Value(true), QVIncludeInternalDebugMenuKey);
        defaults.setObjectForKey(Platform::Plist::Value::date(1), "QVDidConnectFirstTimeDate_v2");
    }
    void TearDown() override {
        Platform::UserDefaults::standard().removeObjectForKey(QVIncludeInternalDebugMenuKey);
        shell->setDelegate({});
        AppDelegateFixture::TearDown();
        shell.reset();
    }
    std::shared_ptr<QVAppShell> shell = std::make_shared<QVAppShell>();
};

TEST_F(InternalMenuFixture, CrashTabletAndTheDebugCursorReachTheDelegatesServiceAndRendering) {
    delegate = QVAppDelegate::create(environment);
    shell->setDelegate(delegate);
    shell->applicationDidFinishLaunching();  // launch (which boots here), then the menu
    ASSERT_TRUE(delegate->didBoot());
    ASSERT_NE(delegate->eventService(), nullptr);
    ASSERT_NE(delegate->wicketEventRendering(), nullptr);
    const auto cursorUnit = delegate->wicketEventRendering()->debugCursorUnit();
    ASSERT_NE(cursorUnit, nullptr);

    QAction* menuItem = menuAction(shell->mainMenu().menu(), "_menuItem");
    ASSERT_TRUE(menuItem && menuItem->menu());
    QAction* crashTablet = menuAction(menuItem->menu(), "_internalClientCrashMenuItem");
    QAction* debugCursor = menuAction(menuItem->menu(), "_debugCursorPositionMenuItem");
    ASSERT_TRUE(crashTablet && debugCursor);

    // Opening the menu hands over what it needs; no tablet is connected, so the event service
    // itself refuses the record.
    Q_EMIT menuItem->menu()->aboutToShow();
    QVCrashReporterLogClear();
    crashTablet->trigger();
    EXPECT_EQ(logLinesWith("No event service"), 0);
    EXPECT_EQ(logLinesWith("Cannot send events, channel is disconnected"), 1);

    // The unit's getter answers its disabled flag; the item is checked while it is not disabled.
    const bool disabled = cursorUnit->isEnabled();
    EXPECT_EQ(debugCursor->isChecked(), !disabled);
    for (const bool expected : {!disabled, disabled}) {
        debugCursor->trigger();
        EXPECT_EQ(cursorUnit->isEnabled(), expected);
        EXPECT_EQ(debugCursor->isChecked(), !expected);
    }
    EXPECT_EQ(logLinesWith("wicketEventRendering nil"), 0);
}

}  // namespace
