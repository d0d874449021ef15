#pragma once
// The Bonjour service type of this system and helpers on Platform::Net::NetService: resolved
// addresses by protocol and the TXT record's protocol version. Free functions, callable from any
// thread the service allows.
#include <Platform/Net/NetService.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern const char QVCorvexProtocolVersionKey[];  // "CorvexProtocolVersion"
// What a record without the key (or with a value that is not UTF-8) announces.
extern const char QVCorvexProtocolVersionDefault[];  // "1003"

// "_<name>._tcp" for socket type 1 (stream), "_<name>._udp" for 2 (datagram); any other type logs
// "unknown socketType, can't set NetService protocol" and leaves the protocol empty.
std::string QVNetServiceType(const std::string& name, int socketType);

enum QVNetServiceAddressProtocol : int {
    QVNetServiceAnyProtocol = 0,
    QVNetServiceIPv4Protocol = 1,
    QVNetServiceIPv6Protocol = 2,
};
// The resolved socket addresses of the protocol (sockaddr_in are shorter than 17 bytes,
// sockaddr_in6 longer); an unknown protocol logs "proto unknown: %d" and gives all of them.
// nullopt when the service has no address at all.
std::optional<std::vector<std::vector<uint8_t>>> addressesForProtocol(const Platform::Net::NetService& service,
                                                                       int protocol);
// The TXT record's "CorvexProtocolVersion" as UTF-8 text, or "1003".
std::string corvexProtocolVersion(const Platform::Net::NetService& service);
// Replaces the TXT record with the single key carrying version's bytes.
bool setCorvexProtocolVersion(Platform::Net::NetService& service, const std::string& version, QVError* error = nullptr);
