#pragma once
// A session whose transport is the USB multiplexing daemon. Both of its sockets are streams to
// ports of the device, so both lanes of its super socket are stream lanes: datagram messages
// travel in order, without packets, books or loss reports.
#include <CorvexKit/QVSession.h>

class QVWireSession : public QVSession {
public:
    using QVSession::QVSession;
    const char* className() const override { return "QVWireSession"; }
};
