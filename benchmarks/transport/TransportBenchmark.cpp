// Loopback transfers through the datagram and stream lanes beside raw UDP and TCP sockets doing
// the same transfer in the same run: goodput, messages per second, and one-way latency
// percentiles. Sender and receiver share the process, so latency uses one monotonic clock.
#include <CorvexKit/QVDgramSocketRunTime.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVStreamSocketRunTime.h>

#include <benchmark/benchmark.h>

#include "../../CorvexKit/tests/runtime/TransportTestSupport.h"

#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kRawDatagramPayload = 1432;  // a raw datagram carries what a lane packet does

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// CPU time of the whole process (every thread: sender, lane threads, receiver) and its context
// switches, so a loaded machine's noisy wall time can be read against the work done per message.
struct ProcessUsage {
    double cpuSeconds = 0;
    long switches = 0;

    static ProcessUsage now() {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9, usage.ru_nvcsw + usage.ru_nivcsw};
    }
};

// Loopback socket pairs of the transport tests, with the lanes' socket buffer sizes.
template <class Pair>
Pair withLaneBuffers(Pair pair) {
    for (auto& s : {pair.first, pair.second}) {
        s->setSocketReceiveBufferSize(QVSocketRunTime::socketBufferSize);
        s->setSocketSendBufferSize(QVSocketRunTime::socketBufferSize);
    }
    return pair;
}
auto udpPair() { return withLaneBuffers(transport_test::udpPair()); }
// Both TCP ends without Nagle's delay, as an interactive session runs them.
auto tcpPair() {
    auto pair = withLaneBuffers(transport_test::tcpPair());
    const int on = 1;
    for (auto& s : {pair.first, pair.second}) ::setsockopt(s->descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return pair;
}

// What the receiving side saw.
struct Sink {
    std::atomic<uint64_t> messages{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> lastArrival{0};
    std::mutex mutex;
    std::vector<int64_t> latencies;
    bool measureLatency = false;

    void take(const uint8_t* payload, uint64_t length) {
        int64_t now = nowNanoseconds();
        if (measureLatency && length >= 8) {
            int64_t sent;
            std::memcpy(&sent, payload, 8);
            std::lock_guard<std::mutex> l(mutex);
            latencies.push_back(now - sent);
        }
        bytes.fetch_add(length);
        messages.fetch_add(1);
        lastArrival.store(now);
    }
    // Waits until count messages arrived, or nothing arrived for half a second (datagrams lost).
    void waitFor(uint64_t count) {
        int64_t idleSince = nowNanoseconds();
        uint64_t seen = 0;
        while (messages.load() < count) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            uint64_t m = messages.load();
            if (m != seen) {
                seen = m;
                idleSince = nowNanoseconds();
            } else if (nowNanoseconds() - idleSince > 500'000'000) {
                break;
            }
        }
    }
};

struct Workload {
    uint64_t messageSize;
    uint64_t count;
    bool latency;  // paced sends with timestamps instead of a bulk transfer
};

Workload workloadOf(const benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    if (state.range(1)) return {size, 4000, true};
    const uint64_t total = size < 1000 ? (8u << 20) : (48u << 20);
    return {size, total / size, false};
}

// Fills a payload: the send time first when measuring latency.
void stamp(uint8_t* payload, bool latency) {
    if (latency) {
        int64_t now = nowNanoseconds();
        std::memcpy(payload, &now, 8);
    }
}

void pace(const Workload& w) {
    if (w.latency) {
        auto until = Clock::now() + std::chrono::microseconds(100);
        while (Clock::now() < until) {
        }
    }
}

void report(benchmark::State& state, Sink& sink, const Workload& w, double seconds, const ProcessUsage& before) {
    const ProcessUsage after = ProcessUsage::now();
    const double messages = double(std::max<uint64_t>(w.count, 1));
    state.counters["cpu_us_per_msg"] = benchmark::Counter((after.cpuSeconds - before.cpuSeconds) * 1e6 / messages);
    state.counters["cs_per_msg"] = benchmark::Counter(double(after.switches - before.switches) / messages);
    state.SetIterationTime(seconds);
    state.counters["goodput_MBps"] = benchmark::Counter(double(sink.bytes.load()) / seconds / 1e6);
    state.counters["msgs_per_s"] = benchmark::Counter(double(sink.messages.load()) / seconds);
    state.counters["delivered_pct"] = benchmark::Counter(100.0 * double(sink.messages.load()) / double(w.count));
    if (w.latency && !sink.latencies.empty()) {
        auto& l = sink.latencies;
        std::sort(l.begin(), l.end());
        state.counters["p50_us"] = benchmark::Counter(l[l.size() / 2] / 1e3);
        state.counters["p99_us"] = benchmark::Counter(l[l.size() * 99 / 100] / 1e3);
    }
}

// Waits for the pass's messages; seconds from start to the sink's last arrival.
double untilLastArrival(Sink& sink, uint64_t count, Clock::time_point start) {
    sink.waitFor(count);
    const auto end = Clock::time_point(std::chrono::nanoseconds(sink.lastArrival.load()));
    return std::chrono::duration<double>(std::max(end, start + std::chrono::microseconds(1)) - start).count();
}

// Runs the workload twice through pass(sink), which returns its seconds: first use (buffers, pool
// classes and sockets touched for the first time), reported as first_use_goodput_MBps, then the
// steady state, which is the benchmark's time and counters.
template <class Pass>
void firstUseThenSteady(benchmark::State& state, const Workload& w, Pass pass) {
    Sink first;
    first.measureLatency = w.latency;
    const double firstSeconds = pass(first);
    Sink sink;
    sink.measureLatency = w.latency;
    const ProcessUsage usage = ProcessUsage::now();
    const double seconds = pass(sink);
    report(state, sink, w, seconds, usage);
    state.counters["first_use_goodput_MBps"] = benchmark::Counter(double(first.bytes.load()) / firstSeconds / 1e6);
}

// A lane pair (server sends, client receives on channel 6), first use then steady state.
void runLane(benchmark::State& state, bool dgram) {
    const Workload w = workloadOf(state);
    for (auto _ : state) {
        auto [a, b] = dgram ? udpPair() : tcpPair();
        auto server = QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer);
        auto client = QVSocketRunTime::runTimeForSocketRole(b, QVPeerRoleClient);
        std::atomic<Sink*> current{nullptr};
        auto target = std::make_shared<int>(0);
        client->setReceiverTargetForChannelReceiveSelectorLossSelector(
            target, QVChannelVideo,
            [&current](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
                Sink* sink = current.load();
                for (const auto& m : messages) sink->take(m->bytes(), m->length());
            },
            nullptr);
        server->startWithPulse(false);
        client->startWithPulse(false);
        server->setIdle(false);  // pulses run, so the books are acknowledged and trimmed as in a session
        std::shared_ptr<QVTransmitter> transmitter;
        if (dgram) transmitter = std::static_pointer_cast<QVDgramSocketRunTime>(server)->transmitter();
        else transmitter = std::static_pointer_cast<QVStreamSocketRunTime>(server)->transmitter();
        std::vector<uint8_t> payload(w.messageSize, 0x5a);
        // Back-pressure as a raw socket's buffer gives it: at most a socket buffer's bytes wait in
        // the lane's queue (a full queue of 5,000 messages of 16 KiB would be 80 MB of buffers,
        // cold in cache and beyond what the buffer pool keeps).
        const uint64_t level = std::clamp<uint64_t>(QVSocketRunTime::socketBufferSize / w.messageSize, 64,
                                                   QVDgramSocketRunTime::queueCapacity - 2);
        // Seconds from the first send to the last arrival.
        const auto pass = [&](Sink& sink) {
            current.store(&sink);
            const auto start = Clock::now();
            for (uint64_t i = 0; i < w.count; ++i) {
                stamp(payload.data(), w.latency);
                if (transmitter->queueCount() > level)
                    transmitter->waitUntilQueuedAtMost(level / 2, std::chrono::seconds(5));
                auto message = QVWriteData::writeDataWithBytesLength(payload.data(), payload.size());
                server->sendMessageChannelTypeIDError(message, QVChannelVideo, 0, 0);
                pace(w);
            }
            return untilLastArrival(sink, w.count, start);
        };
        firstUseThenSteady(state, w, pass);
        server->close();
        client->close();
    }
}

// Raw sockets: UDP sends each message as datagrams of at most a lane packet's payload; TCP sends
// each message with a 4-byte length header in one call; the receiver reads and reframes.
// Cached: every message is sent from one buffer filled once (the floor of the system calls).
// Fresh: every message gets a newly allocated buffer filled with its bytes, as the lanes'
// callers build a write data per message.
void runRaw(benchmark::State& state, bool dgram, bool fresh) {
    const Workload w = workloadOf(state);
    for (auto _ : state) {
        auto [a, b] = dgram ? udpPair() : tcpPair();
        std::atomic<Sink*> current{nullptr};
        std::atomic<bool> stop{false};
        std::thread reader([&, socket = b] {
            std::vector<uint8_t> buffer(1 << 20);
            std::vector<uint8_t> message;
            size_t held = 0;
            while (!stop.load()) {
                // Sleeps only when nothing is waiting, as the lanes' receivers do: one system
                // call per read while data flows.
                QVError error;
                int64_t n = socket->recvLengthFlagsError(buffer.data() + (dgram ? 0 : held),
                                                         buffer.size() - (dgram ? 0 : held), MSG_DONTWAIT, &error);
                if (n < 0 && (error.code == EAGAIN || error.code == EWOULDBLOCK)) {
                    socket->selectReadWithTimeoutError(0.05);
                    continue;
                }
                if (n <= 0) break;
                if (dgram) {
                    // Datagrams of one message arrive in order on loopback; a short one ends it.
                    message.insert(message.end(), buffer.data(), buffer.data() + n);
                    if (message.size() >= w.messageSize || uint64_t(n) < kRawDatagramPayload) {
                        current.load()->take(message.data(), message.size());
                        message.clear();
                    }
                    continue;
                }
                held += size_t(n);
                size_t offset = 0;
                while (held - offset >= 4) {
                    uint32_t length;
                    std::memcpy(&length, buffer.data() + offset, 4);
                    if (held - offset < 4 + length) break;
                    current.load()->take(buffer.data() + offset + 4, length);
                    offset += 4 + length;
                }
                std::memmove(buffer.data(), buffer.data() + offset, held - offset);
                held -= offset;
            }
        });
        std::vector<uint8_t> cached(4 + w.messageSize, 0x5a);
        const uint32_t length = uint32_t(w.messageSize);
        std::memcpy(cached.data(), &length, 4);
        const std::vector<uint8_t> source(cached);
        const auto pass = [&, sender = a](Sink& sink) {
            current.store(&sink);
            const auto start = Clock::now();
            for (uint64_t i = 0; i < w.count; ++i) {
                std::unique_ptr<uint8_t[]> owned;
                uint8_t* frame = cached.data();
                if (fresh) {
                    owned.reset(new uint8_t[source.size()]);
                    std::memcpy(owned.get(), source.data(), source.size());
                    frame = owned.get();
                }
                stamp(frame + 4, w.latency);
                if (dgram) {
                    for (uint64_t off = 0; off < w.messageSize; off += kRawDatagramPayload)
                        ::send(sender->descriptor(), frame + 4 + off, std::min(kRawDatagramPayload, w.messageSize - off),
                               MSG_NOSIGNAL);
                } else {
                    ::send(sender->descriptor(), frame, source.size(), MSG_NOSIGNAL);
                }
                pace(w);
            }
            return untilLastArrival(sink, w.count, start);
        };
        firstUseThenSteady(state, w, pass);
        stop = true;
        b->shutdown();
        reader.join();
    }
}

// The send path's buffers alone: one thread makes a write data per message (as a lane's caller
// does) and another frees it (as a lane's consumer does once it went out), handed over in runs
// of 64. Arg: message size.
void WriteDataHandOff(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    constexpr uint64_t kMessages = 200000;
    constexpr size_t kRun = 64;
    const std::vector<uint8_t> payload(size, 0x5a);
    for (auto _ : state) {
        std::mutex lock;
        std::vector<std::vector<std::shared_ptr<QVWriteData>>> runs;
        std::atomic<bool> done{false};
        const ProcessUsage usage = ProcessUsage::now();
        const auto start = Clock::now();
        std::thread consumer([&] {
            std::vector<std::vector<std::shared_ptr<QVWriteData>>> taken;
            while (true) {
                const bool finished = done.load();
                {
                    std::lock_guard<std::mutex> guard(lock);
                    taken.swap(runs);
                }
                if (taken.empty() && finished) return;
                if (taken.empty()) std::this_thread::yield();
                taken.clear();
            }
        });
        std::vector<std::shared_ptr<QVWriteData>> run;
        for (uint64_t i = 0; i < kMessages; ++i) {
            run.push_back(QVWriteData::writeDataWithBytesLength(payload.data(), payload.size()));
            if (run.size() == kRun) {
                std::lock_guard<std::mutex> guard(lock);
                runs.push_back(std::move(run));
                run.clear();
            }
        }
        done.store(true);
        consumer.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const ProcessUsage after = ProcessUsage::now();
        state.counters["cpu_us_per_msg"] = benchmark::Counter((after.cpuSeconds - usage.cpuSeconds) * 1e6 / kMessages);
        state.counters["ns_per_msg"] = benchmark::Counter(seconds * 1e9 / kMessages);
    }
}

void DgramLane(benchmark::State& state) { runLane(state, true); }
void RawUDPCached(benchmark::State& state) { runRaw(state, true, false); }
void RawUDPFresh(benchmark::State& state) { runRaw(state, true, true); }
void StreamLane(benchmark::State& state) { runLane(state, false); }
void RawTCPCached(benchmark::State& state) { runRaw(state, false, false); }
void RawTCPFresh(benchmark::State& state) { runRaw(state, false, true); }

// Args: message size, latency mode (0 bulk goodput, 1 paced one-way latency).
void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {40, 1428, 16384}) b->Args({size, 0});
    b->Args({40, 1})->Args({1428, 1});
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(WriteDataHandOff)->Arg(40)->Arg(1428)->Arg(16384)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DgramLane)->Apply(sizes);
BENCHMARK(RawUDPCached)->Apply(sizes);
BENCHMARK(RawUDPFresh)->Apply(sizes);
BENCHMARK(StreamLane)->Apply(sizes);
BENCHMARK(RawTCPCached)->Apply(sizes);
BENCHMARK(RawTCPFresh)->Apply(sizes);

BENCHMARK_MAIN();
