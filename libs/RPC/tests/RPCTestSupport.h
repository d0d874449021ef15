#pragma once
// Channel 4 on both ends of a loopback stream lane (see LoopbackChannelPair.h).
#include <QVTestSupport/LoopbackChannelPair.h>

namespace rpc_test {

using qv_test::logCount;
using qv_test::RawPeer;

struct ChannelPair : qv_test::ChannelPair {
    ChannelPair() : qv_test::ChannelPair(QVChannelRPC) {}
};

}  // namespace rpc_test
