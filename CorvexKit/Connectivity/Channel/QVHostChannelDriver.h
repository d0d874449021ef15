#pragma once
// The driver every channel of a host shares: run times and connection state come from the
// host's cache of its primary interface's super socket. Any thread.
//
// Holds its host weakly: the host owns the channels that own this driver, so a strong reference
// would keep the host alive for ever. While the host lives the answers are the host's; once it is
// gone there is no connection.
#include <CorvexKit/QVChannelDriver.h>

#include <memory>

class QVHost;

class QVHostChannelDriver final : public QVChannelDriver {
public:
    explicit QVHostChannelDriver(std::weak_ptr<QVHost> host) : host_(std::move(host)) {}

    std::shared_ptr<QVHost> host() const { return host_.lock(); }

    // The cached datagram run time (none without a primary interface).
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override;
    // The cached stream run time.
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override;
    // Whether the host has a cached super socket (some interface has an active session).
    bool isConnected() const override;
    // The cached datagram run time's quality, five zeros without one.
    QVNetworkQuality networkQuality() const override;

private:
    const std::weak_ptr<QVHost> host_;
};
