#include "QVRemoteHost.h"

#include "QVConnectivityIdentity.h"

#include <CorvexKit/QVPeerLogText.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVFormat.h>

#include <Platform/Base/Thread.h>

std::optional<std::string> QVRemoteHost::name() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

void QVRemoteHost::setName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = std::move(name);
}

std::optional<std::string> QVRemoteHost::secret() const {
    std::lock_guard<std::mutex> guard(lock_);
    return secret_;
}

void QVRemoteHost::setSecret(std::optional<std::string> secret) {
    std::lock_guard<std::mutex> guard(lock_);
    secret_ = std::move(secret);
}

Platform::Plist::Dictionary QVRemoteHost::infoDictionary() const {
    std::lock_guard<std::mutex> guard(lock_);
    return infoDictionary_;
}

void QVRemoteHost::setInfoDictionary(Platform::Plist::Dictionary infoDictionary) {
    std::lock_guard<std::mutex> guard(lock_);
    infoDictionary_ = std::move(infoDictionary);
}

int QVRemoteHost::identity() const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string* bundleIdentifier = QVInfoDictionaryString(infoDictionary_, "CFBundleIdentifier");
    return bundleIdentifier ? QVIdentityForBundleIdentifier(*bundleIdentifier) : QVAppIdentityUnknown;
}

bool QVRemoteHost::isEqualToRemoteHost(const QVRemoteHost& other) const {
    if (&other == this) return name().has_value();
    auto mine = name();
    auto theirs = other.name();
    return mine && theirs && *mine == *theirs;
}

std::string QVRemoteHost::description() const {
    auto text = name();
    return QVStringWithFormat("<%@:%p %@>", "QVRemoteHost", static_cast<const void*>(this),
                              text ? QVPeerLogText(Platform::threadNameCut(*text, descriptionNameLimit)) : std::string("(null)"));
}
