#pragma once
// What a session learns of its peer during the bootstrap: the peer's display host name, its
// application info dictionary and, when one is known, its pairing secret.
//
// Made empty by each session and kept by it; filled on the bootstrap thread and read on the
// main thread and elsewhere afterwards. Every accessor takes a small lock, so readers on other
// threads (a log line, the host's delegate) never see a half-written value. The secret never
// appears in the description, and the name there is escaped (QVPeerLogText).
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

class QVRemoteHost {
public:
    // Bytes of the peer's name a description carries at most.
    static constexpr size_t descriptionNameLimit = 64;

    QVRemoteHost() = default;
    QVRemoteHost(const QVRemoteHost&) = delete;
    QVRemoteHost& operator=(const QVRemoteHost&) = delete;

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::optional<std::string> secret() const;
    void setSecret(std::optional<std::string> secret);
    Platform::Plist::Dictionary infoDictionary() const;
    void setInfoDictionary(Platform::Plist::Dictionary infoDictionary);

    // QVIdentityForBundleIdentifier of the info dictionary's "CFBundleIdentifier"; 0 when it is
    // absent, not a string or unknown.
    int identity() const;
    // Both hosts have names and the names are equal.
    bool isEqualToRemoteHost(const QVRemoteHost& other) const;
    // "<QVRemoteHost:0x… name>", the name cut to descriptionNameLimit bytes.
    std::string description() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> name_;
    std::optional<std::string> secret_;
    Platform::Plist::Dictionary infoDictionary_;
};
