#pragma once
// Where a channel finds the run times of the current connection and whether there is one.
// Abstract: QVHostChannelDriver answers from its host's cache. Any thread may ask; a run time
// handed out is the caller's own reference, valid for as long as it keeps it.
#include <CorvexKit/QVNetworkQuality.h>
#include <CorvexKit/QVSocketRunTime.h>

#include <memory>

class QVChannelDriver {
public:
    virtual ~QVChannelDriver() = default;

    // The base logs "Abstract" and has none.
    virtual std::shared_ptr<QVSocketRunTime> dgramRunTime() const;
    virtual std::shared_ptr<QVSocketRunTime> streamRunTime() const;
    virtual bool isConnected() const;
    // The base answers its stored record (five zeros).
    virtual QVNetworkQuality networkQuality() const { return networkQuality_; }

protected:
    QVNetworkQuality networkQuality_{};
};
