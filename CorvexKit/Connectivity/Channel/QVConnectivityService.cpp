#include "QVConnectivityService.h"

#include <Platform/Base/Clock.h>
#include <Platform/Base/UserDefaults.h>

const char QVConnectivityServiceIPv4InterfacesKey[] = "ipv4";
const char QVConnectivityServerInterfacesInfoKey[] = "QVConnectivityServerInterfacesInfo";
const char QVConnectivityServerInterfacesDateKey[] = "QVConnectivityServerInterfacesDate";

void QVConnectivityService::restoreNetConnectionFromLastSession() {
    if (role() != QVPeerRoleClient) return;
    auto& defaults = Platform::UserDefaults::standard();
    auto date = defaults.objectForKey(QVConnectivityServerInterfacesDateKey);
    auto storedDate = date ? date->dateValue() : std::nullopt;
    if (!storedDate || Platform::Clock::shared()->absoluteTime() - *storedDate > restoreMaxAge) return;
    auto info = defaults.dictionaryForKey(QVConnectivityServerInterfacesInfoKey);
    if (!info) return;
    auto found = info->find(QVConnectivityServiceIPv4InterfacesKey);
    if (found == info->end() || !found->second.isDictionary()) return;
    std::lock_guard<std::mutex> guard(lock_);
    serverInterfacesInfo_ = std::move(*info);
    serverInterfacesDate_ = storedDate;
    netConnectAttemptCount_ = 0;
}

std::optional<Platform::Plist::Dictionary> QVConnectivityService::serverInterfacesInfo() const {
    std::lock_guard<std::mutex> guard(lock_);
    return serverInterfacesInfo_;
}

uint64_t QVConnectivityService::netConnectAttemptCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return netConnectAttemptCount_;
}

void QVConnectivityService::streamDidReceiveMessageType(QVReadData&, uint8_t) {
    // Interfaces info and timekeeper messages are not handled yet; other types are ignored anyway.
}
