#pragma once
// Delegates that write every callback they get as one line of text, for tests to compare.
#include <Platform/Net/NetServiceBrowser.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class NetServiceRecorder final : public Platform::Net::NetServiceDelegate,
                                 public Platform::Net::NetServiceBrowserDelegate {
public:
    using NetService = Platform::Net::NetService;
    using NetServiceBrowser = Platform::Net::NetServiceBrowser;

    void netServiceDidPublish(NetService& s) override { add("published " + s.name()); }
    void netServiceDidNotPublish(NetService& s, const QVError& e) override {
        add("not published " + s.name() + " " + std::to_string(e.code));
        lastError = e.description;
    }
    void netServiceDidChangeName(NetService& s, const std::string& previous) override {
        add("renamed " + previous + " -> " + s.name());
    }
    void netServiceDidStop(NetService& s) override { add("stopped " + s.name()); }
    void netServiceDidResolveAddress(NetService& s) override { add("resolved " + s.name()); }
    void netServiceDidNotResolve(NetService& s, const QVError& e) override {
        add("not resolved " + s.name() + " " + std::to_string(e.code));
    }
    void netServiceBrowserDidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>& s,
                                         bool moreComing) override {
        add("found " + s->name() + (moreComing ? " +" : ""));
        std::lock_guard lock(mutex_);
        found_[s->name()] = s;
    }
    void netServiceBrowserDidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>& s,
                                           bool moreComing) override {
        add("removed " + s->name() + (moreComing ? " +" : ""));
    }
    void netServiceBrowserDidNotSearch(NetServiceBrowser&, const QVError& e) override {
        add("not searched " + std::to_string(e.code));
    }
    void netServiceBrowserDidStopSearch(NetServiceBrowser&) override { add("search stopped"); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Returns the events so far and forgets them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    bool has(const std::string& event) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e == event) return true;
        return false;
    }
    std::shared_ptr<NetService> found(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = found_.find(name);
        return it == found_.end() ? nullptr : it->second;
    }

    std::string lastError;

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, std::shared_ptr<NetService>> found_;
};

// A resolved address that must be 127.0.0.1 with the given port.
inline void expectLoopbackIPv4(const std::vector<std::uint8_t>& bytes, int port) {
    ASSERT_EQ(bytes.size(), sizeof(sockaddr_in));
    sockaddr_in address;
    std::memcpy(&address, bytes.data(), sizeof address);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), port);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}
