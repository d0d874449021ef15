#pragma once
// The mailing-list sign-up: one HTTPS POST of an e-mail address to the maker's gateway
// ("https://<host>/prod/mailchimp"), made by libcurl on a worker thread of its own. The
// completion runs exactly once per request, always later on the main run loop, also when the
// request fails before anything is sent. The service host is a user-defaults setting whose
// default is a ".invalid" name: such a host (or an empty or malformed one) fails at once without
// a network call. Requests time out after 30 s, follow no redirect and accept at most 64 KiB of
// reply. Class operations only; any thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QVMailingList {
public:
    using Completion = std::function<void(const std::string& email, bool success, const std::string& message)>;

    static constexpr const char* serviceHostKey = "QVMailingListServiceHost";
    // A PEM file of the certificates to trust instead of the system's (tests: a loopback server).
    static constexpr const char* caBundleKey = "QVMailingListCABundle";
    static constexpr std::size_t maximumReplyBytes = 64 * 1024;
    static constexpr std::size_t loggedReplyBytes = 1024;
    static constexpr const char* noResultMessage = "Mailchimp: No result data returned from service.";
    static constexpr const char* noServiceMessage = "Mailchimp: No service host is set.";
    static constexpr const char* replyTooLargeMessage = "Mailchimp: The reply of the service is too large.";

    static void signupWithEmailAvailableForBetaRemoteHostBundleIDCompletionBlock(
        const std::string& email, bool availableForBeta, const std::optional<std::string>& remoteHostBundleID,
        Completion completion);
    // Whether a service host is set (not the ".invalid" default, not empty or malformed); without
    // one every sign-up fails at once.
    static bool hasServiceHost();
    // At least 6 characters holding "@" and ".".
    static bool isEmailValid(std::string_view email);

    // The compact JSON body of a request.
    static std::string requestBodyWithEmail(const std::string& email, bool availableForBeta,
                                            const std::optional<std::string>& remoteHostBundleID);
    // "https://<host>/prod/mailchimp", or none for an empty, ".invalid" or malformed host.
    static std::optional<std::string> endpointForHost(const std::string& host);

    struct Outcome {
        bool success = false;
        std::string message;
    };
    // What a finished transfer means: a transport error wins; then the body's "success" decides.
    static Outcome outcomeForReply(const std::optional<std::string>& transportError, const std::string& body);

    // The time-out of later requests (30 s unless a test shortens it).
    static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);
};
