#include "QVMailingList.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Base/UserDefaults.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<long long> requestTimeoutMs{30000};

std::string clientIdentity(const std::optional<std::string>& bundleID) {
    const int identity = QVIdentityForBundleIdentifier(bundleID ? std::optional<std::string_view>(*bundleID) : std::nullopt);
    switch (identity) {
    case QVAppIdentityOstra:
    case QVAppIdentityPipit:
    case QVAppIdentityVireo:
    case QVAppIdentityNexelView: return QVIdentityAppNameForIdentity(identity);
    default: return "UnknownAppName";
    }
}

std::string settingString(const char* key, const char* fallback = "") {
    return Platform::UserDefaults::standard().stringForKey(key).value_or(fallback);
}

// No real service is built in: a deployment sets the host.
constexpr const char* defaultServiceHost = "mailinglist.nexelview.invalid";

struct Transfer {
    std::string body;
    bool tooLarge = false;
};

size_t writeReply(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > QVMailingList::maximumReplyBytes) {
        transfer.tooLarge = true;
        return 0;  // aborts the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// Runs on the worker thread: the whole transfer, then the outcome.
QVMailingList::Outcome perform(const std::string& url, const std::string& json, const std::string& caBundle,
                               long long timeoutMs) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return {false, "Mailchimp: The request could not be made."};
    Transfer transfer;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (!caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::optional<std::string> error;
    if (transfer.tooLarge) error = QVMailingList::replyTooLargeMessage;
    else if (result != CURLE_OK) error = *errorText ? std::string(errorText) : std::string(curl_easy_strerror(result));
    const std::string logged = transfer.body.substr(0, QVMailingList::loggedReplyBytes);
    QVLogInfo("Mailchimp session task completed: %@, %@, %@", logged, QVStringWithFormat("status %ld", status),
              error.value_or("(null)"));
    return QVMailingList::outcomeForReply(error, transfer.body);
}

}  // namespace

bool QVMailingList::isEmailValid(std::string_view email) {
    return email.size() >= 6 && email.find('@') != std::string_view::npos && email.find('.') != std::string_view::npos;
}

std::string QVMailingList::requestBodyWithEmail(const std::string& email, bool availableForBeta,
                                                const std::optional<std::string>& remoteHostBundleID) {
    nlohmann::ordered_json body;
    body["app_identity"] = QVIdentityAppName();
    body["client_identity"] = clientIdentity(remoteHostBundleID);
    body["email_address"] = email;
    body["beta_tester"] = availableForBeta;
    // Invalid UTF-8 in the address is replaced rather than thrown on.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> QVMailingList::endpointForHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return std::nullopt;
    // A host name or IPv4 address with an optional port; nothing that could change the URL.
    const auto colon = host.find(':');
    const std::string name = host.substr(0, colon);
    if (name.empty()) return std::nullopt;
    for (const unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '-') return std::nullopt;
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        for (const unsigned char c : port)
            if (!std::isdigit(c)) return std::nullopt;
    }
    std::string lower;
    for (const unsigned char c : name) lower += static_cast<char>(std::tolower(c));
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    if (lower == "invalid" || (lower.size() > 8 && lower.compare(lower.size() - 8, 8, ".invalid") == 0)) return std::nullopt;
    return QVStringWithFormat("https://%@/%@/mailchimp", host, "prod");
}

QVMailingList::Outcome QVMailingList::outcomeForReply(const std::optional<std::string>& transportError,
                                                      const std::string& body) {
    if (transportError) {
        QVLogError("Mailchimp error: %@", *transportError);
        return {false, *transportError};
    }
    if (body.empty()) {
        QVLogError("%@", noResultMessage);
        return {false, noResultMessage};
    }
    QVLogInfo("Mailchimp result: %@", body.substr(0, loggedReplyBytes));
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        QVLogError("Mailchimp error: %@", "(null)");
        return {false, ""};
    }
    QVLogInfo("info: %@", parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, loggedReplyBytes));
    const auto success = parsed.find("success");
    const bool ok = success != parsed.end() &&
                    (success->is_boolean() ? success->get<bool>()
                                           : success->is_number() ? success->get<double>() != 0 : false);
    if (ok) return {true, ""};
    std::string message;
    const auto errorMessage = parsed.find("errorMessage");
    if (errorMessage != parsed.end() && errorMessage->is_string()) message = errorMessage->get<std::string>();
    QVLogError("Mailchimp error: %@", message.substr(0, loggedReplyBytes));
    return {false, message};
}

void QVMailingList::setRequestTimeoutForTesting(std::chrono::milliseconds timeout) {
    requestTimeoutMs = timeout.count();
}

bool QVMailingList::hasServiceHost() {
    return endpointForHost(settingString(serviceHostKey, defaultServiceHost)).has_value();
}

void QVMailingList::signupWithEmailAvailableForBetaRemoteHostBundleIDCompletionBlock(
    const std::string& email, bool availableForBeta, const std::optional<std::string>& remoteHostBundleID,
    Completion completion) {
    // Always later, on the main run loop.
    auto complete = [email, completion = std::move(completion)](Outcome outcome) {
        Platform::RunLoop::main().post([email, completion, outcome = std::move(outcome)] {
            if (completion) completion(email, outcome.success, outcome.message);
        });
    };
    const std::string json = requestBodyWithEmail(email, availableForBeta, remoteHostBundleID);
    const auto url = endpointForHost(settingString(serviceHostKey, defaultServiceHost));
    if (!url) {
        QVLogError("Mailchimp error: %@", noServiceMessage);
        complete({false, noServiceMessage});
        return;
    }
    const std::string caBundle = settingString(caBundleKey);
    const long long timeoutMs = requestTimeoutMs.load();
    std::thread([url = *url, json, caBundle, timeoutMs, complete = std::move(complete)] {
        Platform::setCurrentThreadName("QVMailingList");
        complete(perform(url, json, caBundle, timeoutMs));
    }).detach();
}
