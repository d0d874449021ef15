#include <AboutUI/QVAlert.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Window.h>

#include <QWidget>
#include <gtest/gtest.h>

#include <QVTestSupport/VirtualTime.h>

#include <vector>

#include "KitTestSupport.h"

namespace {

std::unique_ptr<QVAlert> pairingAlert() {
    auto alert = std::make_unique<QVAlert>();
    alert->setMessageText("“Studio iPad” wants to connect");
    alert->setInformativeText("Allow this tablet to show and control this computer's screen?");
    alert->addButtonWithTitle("Allow");
    alert->addButtonWithTitle("Deny");
    return alert;
}

TEST(QVAlertTest, APressedButtonCompletesOnceWithItsIndexAndCloseThenDoesNothing) {
    auto alert = pairingAlert();
    std::vector<long> results;
    alert->runWithCompletionBlock([&](long result) { results.push_back(result); });
    EXPECT_TRUE(alert->window().isVisible());
    alert->buttons()[1]->click();
    EXPECT_FALSE(alert->window().isVisible());
    alert->close();
    alert->buttons()[0]->click();
    EXPECT_EQ(results, std::vector<long>{1});
}

TEST(QVAlertTest, CloseAndTheUsersCloseCompleteWithNotFound) {
    for (const bool byUser : {false, true}) {
        auto alert = pairingAlert();
        std::vector<long> results;
        alert->runWithCompletionBlock([&](long result) { results.push_back(result); });
        if (byUser)
            alert->window().widget()->close();
        else
            alert->close();
        alert->close();
        EXPECT_EQ(results, std::vector<long>{NSNotFound}) << byUser;
        EXPECT_FALSE(alert->window().isVisible());
    }
}

TEST(QVAlertTest, OverTheSelectionItFloatsAt36AndComesBackToTheFrontAQuarterSecondLater) {
    VirtualTime time;
    auto alert = pairingAlert();
    alert->runOverWicketWithCompletionBlock([](long) {});
    EXPECT_EQ(alert->window().level(), 36);
    Platform::Kit::Window other(std::make_unique<QWidget>());
    other.makeKeyAndOrderFront();
    ASSERT_TRUE(other.isKeyWindow());
    time.advance(std::chrono::milliseconds(249));
    EXPECT_TRUE(other.isKeyWindow());
    time.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(alert->window().isKeyWindow());

    // Gone before its delay: the delayed call finds nothing to raise.
    auto shortLived = pairingAlert();
    shortLived->runOverWicketWithCompletionBlock([](long) {});
    shortLived.reset();
    other.makeKeyAndOrderFront();
    time.advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(other.isKeyWindow());
}

TEST(QVAlertTest, RunModalAnswersTheFirstButtonAs1000) {
    auto alert = pairingAlert();
    Platform::RunLoop::main().post([&] { alert->buttons()[0]->click(); });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);
    Platform::RunLoop::main().post([&] { alert->buttons()[1]->click(); });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn + 1);
}

TEST(QVAlertTest, Golden) {
    auto alert = pairingAlert();
    alert->runWithCompletionBlock([](long) {});
    EXPECT_MATCHES_GOLDEN(renderedWidget(*alert->window().widget()), "QVAlertPairing");
    alert->close();
}

}  // namespace
