// The sign-up request against a loopback TLS server: the exact body and header, the client
// identity table, every outcome, the time-out, the reply limit, and the completion's thread and
// timing.
#include <MailingList/QVMailingList.h>

#include "LoopbackTLSServer.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLogManager.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/UserDefaults.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

struct Result {
    std::string email;
    bool success = false;
    std::string message;
    bool onMainThread = false;
};

struct MailingListTest : ::testing::Test {
    TempFolder folder;
    std::filesystem::path certificate = folder.path() / "service.pem";
    LoopbackTLSServer server{certificate};
    std::thread::id mainThread = std::this_thread::get_id();

    void SetUp() override {
        auto& defaults = Platform::UserDefaults::standard();
        defaults.setObjectForKey(Platform::Plist::Value(server.host()), QVMailingList::serviceHostKey);
        defaults.setObjectForKey(Platform::Plist::Value(certificate.string()), QVMailingList::caBundleKey);
        QVMailingList::setRequestTimeoutForTesting(std::chrono::seconds(30));
    }
    void TearDown() override {
        auto& defaults = Platform::UserDefaults::standard();
        defaults.removeObjectForKey(QVMailingList::serviceHostKey);
        defaults.removeObjectForKey(QVMailingList::caBundleKey);
    }
    std::optional<Result> signUp(const std::string& email, bool beta, std::optional<std::string> bundleID = std::nullopt) {
        std::optional<Result> result;
        bool returned = false;
        bool calledBeforeReturn = false;
        QVMailingList::signupWithEmailAvailableForBetaRemoteHostBundleIDCompletionBlock(
            email, beta, bundleID, [&](const std::string& e, bool success, const std::string& message) {
                calledBeforeReturn = !returned;
                result = Result{e, success, message, std::this_thread::get_id() == mainThread};
            });
        returned = true;
        EXPECT_FALSE(result.has_value());
        if (!runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(20))) return std::nullopt;
        EXPECT_FALSE(calledBeforeReturn);
        EXPECT_TRUE(result->onMainThread);
        return result;
    }
};

}  // namespace

TEST_F(MailingListTest, PostsTheExactBodyAndHeader) {
    server.setReply(200, R"({"success":true})");
    const auto result = signUp("a@b.example", true, std::string(QVIdentityVireoMacBundleID));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->email, "a@b.example");
    EXPECT_EQ(result->message, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"app_identity":")" + QVIdentityAppName() +
                                    R"(","client_identity":"Quillon Vireo","email_address":"a@b.example","beta_tester":true})");
    EXPECT_EQ(requests[0].head.rfind("POST /prod/mailchimp HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
    EXPECT_EQ(requests[0].head.find("Accept:"), std::string::npos);
}

TEST_F(MailingListTest, ClientIdentityForEachCode) {
    struct Case {
        std::optional<std::string> bundleID;
        const char* identity;
    };
    const Case cases[] = {{std::string(QVIdentityOstraMacBundleID), "Quillon"},
                          {std::string(QVIdentityVireoMacBundleID), "Quillon Vireo"},
                          {std::string(QVIdentityNexelViewMacBundleID), "Nexel View"},
                          {std::string(QVIdentityLinkProbeMacBundleID), "UnknownAppName"},
                          {std::string("org.example.other"), "UnknownAppName"},
                          {std::nullopt, "UnknownAppName"}};
    for (const Case& c : cases) {
        const std::string body = QVMailingList::requestBodyWithEmail("x@y.z", false, c.bundleID);
        EXPECT_NE(body.find(std::string(R"("client_identity":")") + c.identity + "\""), std::string::npos) << body;
        EXPECT_NE(body.find(R"("beta_tester":false})"), std::string::npos);
    }
    // An absent identifier still sends the request.
    server.setReply(200, R"({"success":true})");
    ASSERT_TRUE(signUp("x@y.example", false));
    EXPECT_NE(server.requests().at(0).body.find("UnknownAppName"), std::string::npos);
}

TEST_F(MailingListTest, OutcomesOfTheReply) {
    struct Case {
        int status;
        std::string body;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {200, R"({"success":false,"errorMessage":"Already subscribed"})", false, "Already subscribed"},
        {500, R"({"success":true})", true, ""},
        {200, R"({"errorMessage":"x"})", false, "x"},
        {200, "", false, QVMailingList::noResultMessage},
        {200, "not json", false, ""},
        {200, "[1,2]", false, ""},
        {200, std::string(QVMailingList::maximumReplyBytes + 1, ' '), false, QVMailingList::replyTooLargeMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        server.setReply(c.status, c.body);
        const auto result = signUp("a@b.example", false);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->success, c.success);
        EXPECT_EQ(result->message, c.message);
    }
}

TEST_F(MailingListTest, TransportErrorsAndTimeOutFailOnce) {
    // An untrusted certificate.
    Platform::UserDefaults::standard().removeObjectForKey(QVMailingList::caBundleKey);
    server.setReply(200, R"({"success":true})");
    auto result = signUp("a@b.example", false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_FALSE(result->message.empty());
    Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(certificate.string()), QVMailingList::caBundleKey);

    QVMailingList::setRequestTimeoutForTesting(std::chrono::milliseconds(300));
    server.setReply(200, "", true);
    result = signUp("a@b.example", false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_NE(result->message.find("imed out"), std::string::npos) << result->message;
}

TEST_F(MailingListTest, RedirectsAreNotFollowedAndLoggedRepliesAreCut) {
    // The redirect's own reply decides; the place it names is never asked.
    server.setReply(302, R"({"success":false,"errorMessage":"moved"})", false,
                    "Location: https://" + server.host() + "/elsewhere\r\n");
    auto result = signUp("a@b.example", false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, "moved");
    EXPECT_EQ(server.requests().size(), 1u);

    // The log file holds the result line cut to its first KiB: "[" and 1023 letters.
    server.setReply(200, "[" + std::string(3000, 'a') + "]");
    result = signUp("a@b.example", false);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    const std::string cut = "Mailchimp result: [" + std::string(1023, 'a');
    std::string tail;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            const auto data = QVLogManager::sharedManager().tailDataWithMaxLength(256 * 1024);
            tail = data ? std::string(data->begin(), data->end()) : std::string();
            return tail.find(cut) != std::string::npos;
        },
        std::chrono::seconds(10)));
    const auto at = tail.rfind(cut);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(tail.at(at + cut.size()), '\n');
}

TEST_F(MailingListTest, UnsetOrInvalidHostFailsAtOnceWithoutANetworkCall) {
    for (const char* host : {"", "mailinglist.nexelview.invalid", "host.INVALID.", "evil/path", "a@b", "h:99999x"}) {
        SCOPED_TRACE(host);
        Platform::UserDefaults::standard().setObjectForKey(Platform::Plist::Value(std::string(host)), QVMailingList::serviceHostKey);
        const auto result = signUp("a@b.example", false);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->message, QVMailingList::noServiceMessage);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(QVMailingList::endpointForHost("service.example.com:8443"), "https://service.example.com:8443/prod/mailchimp");
}

TEST(MailingList, EmailValidity) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"a@b.c", false}, {"ab@b.c", true}, {".@abcd", true}, {"abcdefgh@ijk", false},
                          {"abcdef.ghi", false}, {"", false}, {"@.....", true}};
    for (const Case& c : cases) EXPECT_EQ(QVMailingList::isEmailValid(c.text), c.valid) << c.text;
}
