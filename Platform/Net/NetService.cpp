#include <Platform/Net/NetService.h>

#include "internal/NetServiceCore.h"

#include <avahi-common/alternative.h>
#include <avahi-common/malloc.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Platform::Net {

namespace {

constexpr std::size_t kMaxTXTEntry = 255;
// A TXT record is one DNS resource record.
constexpr std::size_t kMaxTXTRecord = 65535;
constexpr std::size_t kMaxServiceName = 63;

std::mutex backendChoiceMutex;
std::optional<NetServiceBackend> backendChoice;

bool isKeyCharacter(unsigned char c) {
    return c >= 0x20 && c <= 0x7e && c != '=';
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> publicationProblem(const internal::ServiceInfo& info) {
    if (info.name.empty() || info.name.size() > kMaxServiceName ||
        info.name.find('\0') != std::string::npos)
        return "service name must be 1 to 63 bytes: \"" + info.name.substr(0, kMaxServiceName) + "\"";
    if (!internal::isValidServiceType(info.type)) return "invalid service type \"" + info.type.substr(0, 64) + "\"";
    if (info.port < 0 || info.port > 65535) return "invalid port " + std::to_string(info.port);
    return std::nullopt;
}

}  // namespace

void setNetServiceBackend(std::optional<NetServiceBackend> backend) {
    std::lock_guard lock(backendChoiceMutex);
    backendChoice = backend;
}

NetServiceBackend netServiceBackend() {
    {
        std::lock_guard lock(backendChoiceMutex);
        if (backendChoice) return *backendChoice;
    }
    const char* value = std::getenv("QV_NET_SERVICE_BACKEND");
    return value && std::strcmp(value, "memory") == 0 ? NetServiceBackend::memory : NetServiceBackend::avahi;
}

NetService::NetService(const std::string& domain, const std::string& type, const std::string& name, int port)
    : NetService(domain, type, name, port, internal::chosenBackend()) {}

NetService::NetService(const std::string& domain, const std::string& type, const std::string& name)
    : NetService(domain, type, name, -1, internal::chosenBackend()) {}

NetService::NetService(const std::string& domain, const std::string& type, const std::string& name, int port,
                       std::shared_ptr<internal::Backend> backend)
    : core_(std::make_shared<internal::ServiceCore>(
          this, std::move(backend),
          internal::ServiceInfo{internal::normalizedDomain(domain), type, name, port, {}, {}, {}})) {}

NetService::~NetService() {
    core_->backend->stop(*core_);
    core_->detachOwner();
}

std::string NetService::domain() const { return core_->info().domain; }
std::string NetService::type() const { return core_->info().type; }
std::string NetService::name() const { return core_->info().name; }
int NetService::port() const { return core_->info().port; }
std::string NetService::hostName() const { return core_->info().hostName; }
std::vector<std::vector<std::uint8_t>> NetService::addresses() const { return core_->info().addresses; }
TXTRecord NetService::TXTRecordData() const { return core_->info().txt; }

bool NetService::setTXTRecordData(const TXTRecord& record, QVError* error) {
    if (!dataFromTXTRecordDictionary(record, error)) return false;
    core_->update([&](internal::ServiceInfo& info) { info.txt = record; });
    core_->backend->updateTXTRecord(core_);
    return true;
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) { core_->setDelegate(std::move(delegate)); }
void NetService::setDelegateRunLoop(RunLoop* loop) { core_->setRunLoop(loop); }

void NetService::publish() {
    if (auto problem = publicationProblem(core_->info())) {
        const auto error = internal::netServiceError(NetServiceErrorCode::badArgument, *problem);
        core_->notify([error](NetServiceDelegate& d, NetService& s) { d.netServiceDidNotPublish(s, error); });
        return;
    }
    core_->backend->publish(core_);
}

void NetService::stop() {
    if (core_->backend->stop(*core_))
        core_->notify([](NetServiceDelegate& d, NetService& s) { d.netServiceDidStop(s); });
}

void NetService::resolveWithTimeout(std::chrono::nanoseconds timeout) {
    core_->backend->resolve(core_, timeout);
}

std::optional<std::vector<std::uint8_t>> NetService::dataFromTXTRecordDictionary(const TXTRecord& record,
                                                                                QVError* error) {
    std::vector<std::uint8_t> data;
    std::vector<std::string> seen;
    for (const auto& [key, value] : record) {
        const bool keyOK = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return isKeyCharacter(static_cast<unsigned char>(c));
        });
        const auto folded = lowercase(key);
        const auto fail = [&](const std::string& why) {
            QVSetError(error, NetServiceErrorDomain, static_cast<long>(NetServiceErrorCode::badArgument),
                       "TXT record: " + why);
            return std::nullopt;
        };
        if (!keyOK) return fail("invalid key \"" + key.substr(0, 64) + "\"");
        if (std::find(seen.begin(), seen.end(), folded) != seen.end())
            return fail("key \"" + key.substr(0, 64) + "\" appears twice (keys ignore case)");
        seen.push_back(folded);
        const std::size_t entry = key.size() + 1 + value.size();
        if (entry > kMaxTXTEntry) return fail("entry \"" + key.substr(0, 64) + "\" is longer than 255 bytes");
        if (data.size() + 1 + entry > kMaxTXTRecord) return fail("record is longer than 65535 bytes");
        data.push_back(static_cast<std::uint8_t>(entry));
        data.insert(data.end(), key.begin(), key.end());
        data.push_back('=');
        data.insert(data.end(), value.begin(), value.end());
    }
    if (data.empty()) data.push_back(0);
    return data;
}

std::optional<TXTRecord> NetService::dictionaryFromTXTRecordData(std::span<const std::uint8_t> data,
                                                                QVError* error) {
    const auto fail = [&](const std::string& why) {
        QVSetError(error, NetServiceErrorDomain, static_cast<long>(NetServiceErrorCode::invalid),
                   "TXT record: " + why);
        return std::nullopt;
    };
    if (data.size() > kMaxTXTRecord) return fail("longer than 65535 bytes");
    TXTRecord record;
    std::vector<std::string> seen;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t length = data[at++];
        if (length > data.size() - at) return fail("string at offset " + std::to_string(at - 1) + " overruns the data");
        const auto entry = data.subspan(at, length);
        at += length;
        if (entry.empty()) continue;
        const auto equals = std::find(entry.begin(), entry.end(), std::uint8_t('='));
        const std::string key(entry.begin(), equals);
        if (key.empty()) return fail("string with an empty key");
        if (!std::all_of(key.begin(), key.end(), [](char c) { return isKeyCharacter(static_cast<unsigned char>(c)); }))
            return fail("key with a byte outside printable ASCII");
        auto folded = lowercase(key);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(std::move(folded));
        record[key] = equals == entry.end() ? std::vector<std::uint8_t>{}
                                            : std::vector<std::uint8_t>(equals + 1, entry.end());
    }
    return record;
}

namespace internal {

std::shared_ptr<Backend> chosenBackend() {
    return netServiceBackend() == NetServiceBackend::memory ? memoryBackend() : avahiBackend();
}

QVError netServiceError(NetServiceErrorCode code, std::string description) {
    return QVError{NetServiceErrorDomain, static_cast<long>(code), std::move(description)};
}

// "_name._tcp" or "_name._udp", the name 1 to 15 letters, digits or hyphens.
bool isValidServiceType(const std::string& type) {
    const auto dot = type.find('.');
    if (dot == std::string::npos || dot < 2 || dot > 16 || type[0] != '_') return false;
    for (std::size_t i = 1; i < dot; ++i) {
        const unsigned char c = type[i];
        if (!std::isalnum(c) && c != '-') return false;
    }
    const auto protocol = type.substr(dot + 1);
    return protocol == "_tcp" || protocol == "_udp";
}

std::string normalizedDomain(const std::string& domain) {
    if (domain.empty()) return "local.";
    return domain.back() == '.' ? domain : domain + ".";
}

std::string alternativeServiceName(const std::string& name) {
    char* alternative = avahi_alternative_service_name(name.c_str());
    if (!alternative) return name + " #2";
    std::string result(alternative);
    avahi_free(alternative);
    return result;
}

std::string serviceKey(const std::string& domain, const std::string& type, const std::string& name) {
    return lowercase(normalizedDomain(domain)) + '\n' + lowercase(type) + '\n' + lowercase(name);
}

std::vector<std::uint8_t> socketAddressIPv4(const std::uint8_t (&address)[4], int port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&socketAddress.sin_addr, address, sizeof address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&socketAddress);
    return {bytes, bytes + sizeof socketAddress};
}

std::vector<std::uint8_t> socketAddressIPv6(const std::uint8_t (&address)[16], int port, unsigned scope) {
    sockaddr_in6 socketAddress{};
    socketAddress.sin6_family = AF_INET6;
    socketAddress.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&socketAddress.sin6_addr, address, sizeof address);
    if (IN6_IS_ADDR_LINKLOCAL(&socketAddress.sin6_addr)) socketAddress.sin6_scope_id = scope;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&socketAddress);
    return {bytes, bytes + sizeof socketAddress};
}

}  // namespace internal

}  // namespace Platform::Net
