// The Avahi back end: one client on one threaded poll for the process. All Avahi objects are
// touched with the poll's lock held; Avahi runs its callbacks on the poll thread with that lock
// held, so calls made from inside a callback must not take it again (lockDepth counts it).
#include "NetServiceCore.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace Platform::Net::internal {

namespace {

// How often a client whose daemon went away tries to connect again while services want to be
// published.
constexpr unsigned kReconnectMilliseconds = 1000;

thread_local int lockDepth = 0;
thread_local bool inClientCallback = false;

class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
        if (lockDepth++ == 0) avahi_threaded_poll_lock(poll_);
    }
    ~PollLock() {
        if (--lockDepth == 0) avahi_threaded_poll_unlock(poll_);
    }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// Marks code that Avahi calls with the poll lock already held.
class CallbackScope {
public:
    CallbackScope() { ++lockDepth; }
    ~CallbackScope() { --lockDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

const char* domainArgument(const std::string& domain) {
    return domain == "local." ? nullptr : domain.c_str();
}

std::string avahiText(int error) {
    return avahi_strerror(error);
}

// The TXT wire form of an Avahi string list, decoded by the one TXT parser.
std::optional<TXTRecord> recordFromList(AvahiStringList* list) {
    std::vector<std::uint8_t> data;
    for (auto* item = list; item; item = avahi_string_list_get_next(item)) {
        const auto size = avahi_string_list_get_size(item);
        if (size > 255) return std::nullopt;
        const auto* text = avahi_string_list_get_text(item);
        data.push_back(static_cast<std::uint8_t>(size));
        data.insert(data.end(), text, text + size);
    }
    return NetService::dictionaryFromTXTRecordData(data);
}

AvahiStringList* listFromRecord(const TXTRecord& record) {
    const auto data = NetService::dataFromTXTRecordDictionary(record);
    AvahiStringList* list = nullptr;
    if (data && avahi_string_list_parse(data->data(), data->size(), &list) < 0) list = nullptr;
    return list;
}

std::vector<std::uint8_t> socketAddress(const AvahiAddress& address, AvahiIfIndex interface, int port) {
    if (address.proto == AVAHI_PROTO_INET) {
        std::uint8_t bytes[4];
        static_assert(sizeof bytes == sizeof address.data.ipv4.address);
        std::memcpy(bytes, &address.data.ipv4.address, sizeof bytes);
        return socketAddressIPv4(bytes, port);
    }
    std::uint8_t bytes[16];
    static_assert(sizeof bytes == sizeof address.data.ipv6.address);
    std::memcpy(bytes, address.data.ipv6.address, sizeof bytes);
    return socketAddressIPv6(bytes, port, interface > 0 ? static_cast<unsigned>(interface) : 0);
}

void reportDidNotPublish(PendingCallbacks& callbacks, const std::shared_ptr<ServiceCore>& core, QVError error) {
    callbacks.add([core, error = std::move(error)] {
        core->notify([error](auto& d, auto& s) { d.netServiceDidNotPublish(s, error); });
    });
}

void reportDidNotResolve(PendingCallbacks& callbacks, const std::shared_ptr<ServiceCore>& core, QVError error) {
    callbacks.add([core, error = std::move(error)] {
        core->notify([error](auto& d, auto& s) { d.netServiceDidNotResolve(s, error); });
    });
}

void reportDidNotSearch(PendingCallbacks& callbacks, const std::shared_ptr<BrowserCore>& core, QVError error) {
    callbacks.add([core, error = std::move(error)] {
        core->notify([error](auto& d, auto& b) { d.netServiceBrowserDidNotSearch(b, error); });
    });
}

class AvahiBackend final : public Backend {
public:
    AvahiBackend() : poll_(avahi_threaded_poll_new()) {
        if (poll_ && avahi_threaded_poll_start(poll_) < 0) {
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
        }
    }
    // The back end lives as long as the process (see avahiBackend()).
    ~AvahiBackend() override = default;

    void publish(const std::shared_ptr<ServiceCore>& core) override {
        PendingCallbacks callbacks;
        if (!poll_) return reportDidNotPublish(callbacks, core, noPollError());
        PollLock lock(poll_);
        if (auto error = cannotStart(*core, false)) return reportDidNotPublish(callbacks, core, *error);
        auto& publication = publications_[core.get()];
        publication = std::make_unique<Publication>(Publication{this, core});
        // While the daemon registers its host name the service waits for the running state.
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) registerPublication(*publication, callbacks);
    }

    void updateTXTRecord(const std::shared_ptr<ServiceCore>& core) override {
        if (!poll_) return;
        PendingCallbacks callbacks;
        PollLock lock(poll_);
        const auto found = publications_.find(core.get());
        if (found == publications_.end() || !found->second->group ||
            avahi_entry_group_is_empty(found->second->group))
            return;
        const auto info = core->info();
        AvahiStringList* list = listFromRecord(info.txt);
        const int result = avahi_entry_group_update_service_txt_strlst(
            found->second->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), info.name.c_str(),
            info.type.c_str(), domainArgument(info.domain), list);
        avahi_string_list_free(list);
        if (result < 0) fail(*found->second, netServiceError(NetServiceErrorCode::unknown, avahiText(result)), callbacks);
    }

    void resolve(const std::shared_ptr<ServiceCore>& core, std::chrono::nanoseconds timeout) override {
        PendingCallbacks callbacks;
        if (!poll_) return reportDidNotResolve(callbacks, core, noPollError());
        PollLock lock(poll_);
        if (auto error = cannotStart(*core, true)) return reportDidNotResolve(callbacks, core, *error);
        const auto info = core->info();
        auto resolution = std::make_unique<Resolution>(Resolution{this, core});
        const AvahiProtocol families[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
        int error = AVAHI_OK;
        for (int i = 0; i < 2; ++i) {
            resolution->resolvers[i] = avahi_service_resolver_new(
                client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, info.name.c_str(), info.type.c_str(),
                domainArgument(info.domain), families[i], AvahiLookupFlags(0), &AvahiBackend::resolverCallback,
                resolution.get());
            if (!resolution->resolvers[i]) error = avahi_client_errno(client_);
        }
        if (!resolution->resolvers[0] && !resolution->resolvers[1])
            return reportDidNotResolve(callbacks, core, netServiceError(NetServiceErrorCode::badArgument, avahiText(error)));
        core->update([](ServiceInfo& stored) { stored.addresses.clear(); });
        const auto milliseconds = std::clamp<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 0, 24 * 3600 * 1000);
        timeval due;
        avahi_elapse_time(&due, static_cast<unsigned>(milliseconds), 0);
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        resolution->timeout = api->timeout_new(api, &due, &AvahiBackend::resolveTimeoutCallback, resolution.get());
        resolutions_[core.get()] = std::move(resolution);
    }

    bool stop(ServiceCore& core) override {
        if (!poll_) return false;
        PollLock lock(poll_);
        if (const auto found = publications_.find(&core); found != publications_.end()) {
            if (found->second->group) avahi_entry_group_free(found->second->group);
            publications_.erase(found);
            return true;
        }
        if (const auto found = resolutions_.find(&core); found != resolutions_.end()) {
            endResolution(found);
            return true;
        }
        return false;
    }

    void search(const std::shared_ptr<BrowserCore>& core, const std::string& type, const std::string& domain) override {
        PendingCallbacks callbacks;
        if (!poll_) return reportDidNotSearch(callbacks, core, noPollError());
        PollLock lock(poll_);
        if (searches_.count(core.get()))
            return reportDidNotSearch(callbacks, core,
                                      netServiceError(NetServiceErrorCode::activityInProgress, "already searching"));
        if (auto error = connect()) return reportDidNotSearch(callbacks, core, *error);
        if (avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING)
            return reportDidNotSearch(callbacks, core, notRunningError());
        auto search = std::make_unique<Search>(Search{this, core, nullptr, {}});
        const auto normalized = normalizedDomain(domain);
        search->browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                    domainArgument(normalized), AvahiLookupFlags(0),
                                                    &AvahiBackend::browserCallback, search.get());
        if (!search->browser)
            return reportDidNotSearch(callbacks, core,
                                      netServiceError(NetServiceErrorCode::badArgument,
                                                      avahiText(avahi_client_errno(client_))));
        searches_[core.get()] = std::move(search);
    }

    bool stopSearch(BrowserCore& core) override {
        if (!poll_) return false;
        PollLock lock(poll_);
        const auto found = searches_.find(&core);
        if (found == searches_.end()) return false;
        if (found->second->browser) avahi_service_browser_free(found->second->browser);
        searches_.erase(found);
        return true;
    }

private:
    struct Publication {
        AvahiBackend* backend;
        std::shared_ptr<ServiceCore> core;
        AvahiEntryGroup* group = nullptr;
        bool reported = false;
    };
    struct Resolution {
        AvahiBackend* backend;
        std::shared_ptr<ServiceCore> core;
        AvahiServiceResolver* resolvers[2] = {nullptr, nullptr};
        AvahiTimeout* timeout = nullptr;
        bool resolved = false;
    };
    struct Search {
        AvahiBackend* backend;
        std::shared_ptr<BrowserCore> core;
        AvahiServiceBrowser* browser = nullptr;
        // One service is seen once per interface and protocol; it is found at the first
        // sighting and removed at the last.
        std::map<std::string, int> sightings;
    };

    static QVError noPollError() {
        return netServiceError(NetServiceErrorCode::daemonNotRunning, "Avahi: cannot start the poll thread");
    }
    static QVError notRunningError() {
        return netServiceError(NetServiceErrorCode::daemonNotRunning, "Avahi: the daemon is not running");
    }

    // Why a service cannot begin to publish (which may wait for the daemon's host name) or to
    // resolve now; nullopt when it can.
    std::optional<QVError> cannotStart(ServiceCore& core, bool needsRunning) {
        if (publications_.count(&core) || resolutions_.count(&core))
            return netServiceError(NetServiceErrorCode::activityInProgress, "already active");
        if (auto error = connect()) return error;
        if (needsRunning && avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return notRunningError();
        return std::nullopt;
    }

    // Makes the client when there is none, or none that is connected (a new one looks at the
    // daemon afresh: the old one may wait on a bus that went away); nullopt when connected.
    std::optional<QVError> connect() {
        if (client_ && !inClientCallback) {
            const auto state = avahi_client_get_state(client_);
            if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
                avahi_client_free(client_);
                client_ = nullptr;
            }
        }
        if (!client_) {
            int error = AVAHI_OK;
            client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                       &AvahiBackend::clientCallback, this, &error);
            if (!client_)
                return netServiceError(NetServiceErrorCode::daemonNotRunning,
                                       "Avahi: the daemon is not reachable: " + avahiText(error));
        }
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) return notRunningError();
        return std::nullopt;
    }

    void registerPublication(Publication& publication, PendingCallbacks& callbacks) {
        if (!publication.group) {
            publication.group = avahi_entry_group_new(client_, &AvahiBackend::groupCallback, &publication);
            if (!publication.group)
                return fail(publication, netServiceError(NetServiceErrorCode::unknown,
                                                         avahiText(avahi_client_errno(client_))), callbacks);
        }
        if (!avahi_entry_group_is_empty(publication.group)) return;
        auto info = publication.core->info();
        AvahiStringList* list = listFromRecord(info.txt);
        int result;
        // A name taken by another service of this daemon is refused at once; one taken on the
        // network comes back later as a collision of the group.
        for (int attempt = 0;; ++attempt) {
            result = avahi_entry_group_add_service_strlst(
                publication.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), info.name.c_str(),
                info.type.c_str(), domainArgument(info.domain), nullptr, static_cast<std::uint16_t>(info.port), list);
            if (result != AVAHI_ERR_COLLISION || attempt == 100) break;
            info.name = rename(publication, callbacks);
        }
        avahi_string_list_free(list);
        if (result >= 0) result = avahi_entry_group_commit(publication.group);
        if (result < 0)
            fail(publication,
                 netServiceError(result == AVAHI_ERR_COLLISION ? NetServiceErrorCode::collision
                                                               : NetServiceErrorCode::badArgument,
                                 avahiText(result)),
                 callbacks);
    }

    std::string rename(Publication& publication, PendingCallbacks& callbacks) {
        std::string previous;
        std::string next;
        publication.core->update([&](ServiceInfo& stored) {
            previous = stored.name;
            stored.name = next = alternativeServiceName(stored.name);
        });
        callbacks.add([core = publication.core, previous] {
            core->notify([previous](auto& d, auto& s) { d.netServiceDidChangeName(s, previous); });
        });
        return next;
    }

    // Ends a publication that cannot go on.
    void fail(Publication& publication, QVError error, PendingCallbacks& callbacks) {
        const auto found = publications_.find(publication.core.get());
        reportDidNotPublish(callbacks, publication.core, std::move(error));
        if (publication.group) avahi_entry_group_free(publication.group);
        publications_.erase(found);
    }

    void endResolution(std::map<ServiceCore*, std::unique_ptr<Resolution>>::iterator found) {
        auto& resolution = *found->second;
        for (auto*& resolver : resolution.resolvers)
            if (resolver) avahi_service_resolver_free(resolver);
        if (resolution.timeout) {
            const AvahiPoll* api = avahi_threaded_poll_get(poll_);
            api->timeout_free(resolution.timeout);
        }
        resolutions_.erase(found);
    }

    // The client's Avahi objects are gone with a failed client: forget them before freeing it.
    void clientFailed(PendingCallbacks& callbacks) {
        const auto error = netServiceError(NetServiceErrorCode::daemonNotRunning,
                                           "Avahi: lost the daemon: " + avahiText(avahi_client_errno(client_)));
        for (auto& [core, publication] : publications_) publication->group = nullptr;
        for (auto& [core, resolution] : resolutions_) {
            resolution->resolvers[0] = resolution->resolvers[1] = nullptr;
            if (!resolution->resolved) reportDidNotResolve(callbacks, resolution->core, error);
        }
        while (!resolutions_.empty()) endResolution(resolutions_.begin());
        for (auto& [core, search] : searches_) reportDidNotSearch(callbacks, search->core, error);
        searches_.clear();
        // Freeing the client inside its own callback is left to a timer on the poll.
        if (!reconnect_) {
            const AvahiPoll* api = avahi_threaded_poll_get(poll_);
            timeval now;
            avahi_elapse_time(&now, 0, 0);
            reconnect_ = api->timeout_new(api, &now, &AvahiBackend::reconnectCallback, this);
        }
    }

    // Frees a failed client and makes a new one while services want to be published; retries
    // every kReconnectMilliseconds while the system bus is not there.
    static void reconnectCallback(AvahiTimeout* timeout, void* userdata) {
        CallbackScope scope;
        auto* self = static_cast<AvahiBackend*>(userdata);
        const AvahiPoll* api = avahi_threaded_poll_get(self->poll_);
        if (self->client_ && avahi_client_get_state(self->client_) == AVAHI_CLIENT_FAILURE) {
            avahi_client_free(self->client_);
            self->client_ = nullptr;
        }
        if (!self->publications_.empty()) (void)self->connect();
        if (self->client_ || self->publications_.empty()) {
            api->timeout_free(timeout);
            self->reconnect_ = nullptr;
            return;
        }
        timeval due;
        avahi_elapse_time(&due, kReconnectMilliseconds, 0);
        api->timeout_update(timeout, &due);
    }

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
        CallbackScope scope;
        // The client must not be freed from inside its own callback.
        struct Mark {
            const bool outer = std::exchange(inClientCallback, true);
            ~Mark() { inClientCallback = outer; }
        } mark;
        PendingCallbacks callbacks;
        auto* self = static_cast<AvahiBackend*>(userdata);
        // avahi_client_new reports states before it returns the client.
        self->client_ = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            for (auto it = self->publications_.begin(); it != self->publications_.end();) {
                auto& publication = *(it++)->second;
                self->registerPublication(publication, callbacks);
            }
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is choosing its host name: withdraw and register again once it runs.
            for (auto& [core, publication] : self->publications_)
                if (publication->group) avahi_entry_group_reset(publication->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->clientFailed(callbacks);
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        CallbackScope scope;
        PendingCallbacks callbacks;
        auto& publication = *static_cast<Publication*>(userdata);
        auto* self = publication.backend;
        // A new group reports its first state from inside avahi_entry_group_new.
        if (!publication.group) publication.group = group;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (!publication.reported) {
                publication.reported = true;
                callbacks.add([core = publication.core] {
                    core->notify([](auto& d, auto& s) { d.netServiceDidPublish(s); });
                });
            }
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->rename(publication, callbacks);
            avahi_entry_group_reset(group);
            self->registerPublication(publication, callbacks);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            if (avahi_client_get_state(self->client_) == AVAHI_CLIENT_S_RUNNING)
                self->fail(publication,
                           netServiceError(NetServiceErrorCode::unknown,
                                           avahiText(avahi_client_errno(self->client_))),
                           callbacks);
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                                 AvahiResolverEvent event, const char*, const char*, const char*,
                                 const char* hostName, const AvahiAddress* address, std::uint16_t port,
                                 AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        CallbackScope scope;
        PendingCallbacks callbacks;
        auto& resolution = *static_cast<Resolution*>(userdata);
        auto* self = resolution.backend;
        for (auto*& slot : resolution.resolvers)
            if (slot == resolver) slot = nullptr;
        avahi_service_resolver_free(resolver);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            auto record = recordFromList(txt);
            auto bytes = socketAddress(*address, interface, port);
            resolution.core->update([&](ServiceInfo& stored) {
                stored.hostName = hostName ? hostName : "";
                stored.port = port;
                if (record) stored.txt = std::move(*record);
                if (std::find(stored.addresses.begin(), stored.addresses.end(), bytes) == stored.addresses.end())
                    stored.addresses.push_back(std::move(bytes));
            });
            resolution.resolved = true;
            callbacks.add([core = resolution.core] {
                core->notify([](auto& d, auto& s) { d.netServiceDidResolveAddress(s); });
            });
        }
        if (resolution.resolvers[0] || resolution.resolvers[1]) return;
        if (!resolution.resolved)
            reportDidNotResolve(callbacks, resolution.core,
                                netServiceError(NetServiceErrorCode::notFound,
                                                avahiText(avahi_client_errno(self->client_))));
        self->endResolution(self->resolutions_.find(resolution.core.get()));
    }

    static void resolveTimeoutCallback(AvahiTimeout*, void* userdata) {
        CallbackScope scope;
        PendingCallbacks callbacks;
        auto& resolution = *static_cast<Resolution*>(userdata);
        auto* self = resolution.backend;
        if (!resolution.resolved)
            reportDidNotResolve(callbacks, resolution.core,
                                netServiceError(NetServiceErrorCode::timeout, "no answer in time"));
        self->endResolution(self->resolutions_.find(resolution.core.get()));
    }

    static void browserCallback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                                const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                                void* userdata) {
        CallbackScope scope;
        PendingCallbacks callbacks;
        auto& search = *static_cast<Search*>(userdata);
        auto* self = search.backend;
        if (event == AVAHI_BROWSER_FAILURE) {
            reportDidNotSearch(callbacks, search.core,
                               netServiceError(NetServiceErrorCode::unknown,
                                               avahiText(avahi_client_errno(self->client_))));
            avahi_service_browser_free(search.browser);
            self->searches_.erase(search.core.get());
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        const auto key = serviceKey(domain, type, name);
        const bool found = event == AVAHI_BROWSER_NEW;
        if (found) {
            if (++search.sightings[key] != 1) return;
        } else {
            const auto seen = search.sightings.find(key);
            if (seen == search.sightings.end() || --seen->second > 0) return;
            search.sightings.erase(seen);
        }
        auto service = std::make_shared<NetService>(normalizedDomain(domain), type, name, -1, avahiBackend());
        callbacks.add([browser = search.core, service, found] {
            browser->notify([service, found](auto& d, auto& b) {
                if (found)
                    d.netServiceBrowserDidFindService(b, service, false);
                else
                    d.netServiceBrowserDidRemoveService(b, service, false);
            });
        });
    }

    AvahiThreadedPoll* poll_;
    AvahiClient* client_ = nullptr;
    AvahiTimeout* reconnect_ = nullptr;
    std::map<ServiceCore*, std::unique_ptr<Publication>> publications_;
    std::map<ServiceCore*, std::unique_ptr<Resolution>> resolutions_;
    std::map<BrowserCore*, std::unique_ptr<Search>> searches_;
};

}  // namespace

std::shared_ptr<Backend> avahiBackend() {
    // Never destroyed: the poll thread may still run while the process exits.
    static const auto* backend = new std::shared_ptr<Backend>(std::make_shared<AvahiBackend>());
    return *backend;
}

}  // namespace Platform::Net::internal
