// The in-process registry: every service and browser of the process on the memory back end
// sees the same set of published services. Work happens inside the calls, so callbacks without
// a delegate run loop arrive before the call returns.
#include "NetServiceCore.h"

#include <algorithm>

namespace Platform::Net::internal {

namespace {

constexpr std::uint8_t kLoopbackIPv4[4] = {127, 0, 0, 1};
constexpr std::uint8_t kLoopbackIPv6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class MemoryBackend final : public Backend {
public:
    void publish(const std::shared_ptr<ServiceCore>& core) override {
        PendingCallbacks callbacks;
        std::lock_guard lock(mutex_);
        if (findPublished(*core) != published_.end()) {
            const auto error = netServiceError(NetServiceErrorCode::activityInProgress, "already published");
            callbacks.add([core, error] { core->notify([error](auto& d, auto& s) { d.netServiceDidNotPublish(s, error); }); });
            return;
        }
        auto info = core->info();
        const auto requested = info.name;
        while (isTaken(info)) info.name = alternativeServiceName(info.name);
        if (info.name != requested) {
            core->update([&](ServiceInfo& stored) { stored.name = info.name; });
            callbacks.add([core, requested] {
                core->notify([requested](auto& d, auto& s) { d.netServiceDidChangeName(s, requested); });
            });
        }
        published_.push_back(core);
        callbacks.add([core] { core->notify([](auto& d, auto& s) { d.netServiceDidPublish(s); }); });
        for (const auto& search : searches_)
            if (matches(search, info)) reportService(callbacks, search.core, info, true, false);
    }

    void updateTXTRecord(const std::shared_ptr<ServiceCore>&) override {
        // Resolving reads the record from the published core itself.
    }

    void resolve(const std::shared_ptr<ServiceCore>& core, std::chrono::nanoseconds) override {
        PendingCallbacks callbacks;
        std::lock_guard lock(mutex_);
        const auto wanted = core->info();
        const auto key = serviceKey(wanted.domain, wanted.type, wanted.name);
        const auto found = std::find_if(published_.begin(), published_.end(), [&](const auto& published) {
            const auto info = published->info();
            return serviceKey(info.domain, info.type, info.name) == key;
        });
        if (found == published_.end()) {
            const auto error = netServiceError(NetServiceErrorCode::timeout, "no such service: \"" + wanted.name + "\"");
            callbacks.add([core, error] { core->notify([error](auto& d, auto& s) { d.netServiceDidNotResolve(s, error); }); });
            return;
        }
        const auto info = (*found)->info();
        core->update([&](ServiceInfo& stored) {
            stored.port = info.port;
            stored.hostName = "localhost.";
            stored.txt = info.txt;
            stored.addresses = {socketAddressIPv4(kLoopbackIPv4, info.port),
                                socketAddressIPv6(kLoopbackIPv6, info.port, 0)};
        });
        callbacks.add([core] { core->notify([](auto& d, auto& s) { d.netServiceDidResolveAddress(s); }); });
    }

    bool stop(ServiceCore& core) override {
        PendingCallbacks callbacks;
        std::lock_guard lock(mutex_);
        const auto found = findPublished(core);
        if (found == published_.end()) return false;
        const auto info = core.info();
        published_.erase(found);
        for (const auto& search : searches_)
            if (matches(search, info)) reportService(callbacks, search.core, info, false, false);
        return true;
    }

    void search(const std::shared_ptr<BrowserCore>& core, const std::string& type, const std::string& domain) override {
        PendingCallbacks callbacks;
        std::lock_guard lock(mutex_);
        std::optional<QVError> error;
        if (findSearch(*core) != searches_.end())
            error = netServiceError(NetServiceErrorCode::activityInProgress, "already searching");
        else if (!isValidServiceType(type))
            error = netServiceError(NetServiceErrorCode::badArgument, "invalid service type \"" + type.substr(0, 64) + "\"");
        if (error) {
            callbacks.add([core, error = *error] {
                core->notify([error](auto& d, auto& b) { d.netServiceBrowserDidNotSearch(b, error); });
            });
            return;
        }
        searches_.push_back(Search{core, type, normalizedDomain(domain)});
        std::vector<ServiceInfo> found;
        for (const auto& published : published_)
            if (auto info = published->info(); matches(searches_.back(), info)) found.push_back(std::move(info));
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (std::size_t i = 0; i < found.size(); ++i) reportService(callbacks, core, found[i], true, i + 1 < found.size());
    }

    bool stopSearch(BrowserCore& core) override {
        std::lock_guard lock(mutex_);
        const auto found = findSearch(core);
        if (found == searches_.end()) return false;
        searches_.erase(found);
        return true;
    }

private:
    struct Search {
        std::shared_ptr<BrowserCore> core;
        std::string type;
        std::string domain;
    };

    std::vector<std::shared_ptr<ServiceCore>>::iterator findPublished(const ServiceCore& core) {
        return std::find_if(published_.begin(), published_.end(), [&](const auto& p) { return p.get() == &core; });
    }
    std::vector<Search>::iterator findSearch(const BrowserCore& core) {
        return std::find_if(searches_.begin(), searches_.end(), [&](const auto& s) { return s.core.get() == &core; });
    }
    bool isTaken(const ServiceInfo& candidate) const {
        const auto key = serviceKey(candidate.domain, candidate.type, candidate.name);
        return std::any_of(published_.begin(), published_.end(), [&](const auto& published) {
            const auto info = published->info();
            return serviceKey(info.domain, info.type, info.name) == key;
        });
    }
    static bool matches(const Search& search, const ServiceInfo& info) {
        return serviceKey(search.domain, search.type, "") == serviceKey(info.domain, info.type, "");
    }
    // The browser gets a service object of its own, as a remote browser would.
    static void reportService(PendingCallbacks& callbacks, const std::shared_ptr<BrowserCore>& browser,
                              const ServiceInfo& info, bool found, bool moreComing) {
        auto service = std::make_shared<NetService>(info.domain, info.type, info.name, -1, memoryBackend());
        callbacks.add([browser, service, found, moreComing] {
            browser->notify([service, found, moreComing](auto& d, auto& b) {
                if (found)
                    d.netServiceBrowserDidFindService(b, service, moreComing);
                else
                    d.netServiceBrowserDidRemoveService(b, service, moreComing);
            });
        });
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<ServiceCore>> published_;
    std::vector<Search> searches_;
};

}  // namespace

std::shared_ptr<Backend> memoryBackend() {
    static const auto backend = std::make_shared<MemoryBackend>();
    return backend;
}

}  // namespace Platform::Net::internal
