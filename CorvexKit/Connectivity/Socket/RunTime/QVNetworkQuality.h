#pragma once
// A lane's link estimates as one plain record: round-trip times in seconds, throughputs in
// bytes per second. Channels pass it on unchanged.

struct QVNetworkQuality {
    double RTT = 0;
    double throughput = 0;
    double lastRTT = 0;
    double lastThroughput = 0;
    double signalRTT = 0;
};
