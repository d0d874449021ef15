// Feeds one channel-4 message to an RPC service that has the application delegate and a test
// object registered, then runs the calls it queued for the main loop. Input: [flags][payload...];
// flags bits 0-6: the message type; bit 7: the payload is a bare property list that the harness
// compresses first (so mutations reach the call's structure), else it is delivered as it is.
//
// Invariants: only URLs the launch rule allows reach the workspace; a message reaches at most one
// method and gets at most one reply, however often the method calls its completion;
// the log gets no more lines than the throttles' bursts allow.
#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVChannelDriver.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVReadData.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>
#include <RPC/QVMacAppDelegateMsgProtocol.h>
#include <RPC/QVRPCService.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A connected channel whose sends fail: replies are built, counted and refused at the lane.
struct NoLaneDriver : QVChannelDriver {
    bool isConnected() const override { return true; }
    std::shared_ptr<QVSocketRunTime> streamRunTime() const override {
        ++sends;
        return nullptr;
    }
    std::shared_ptr<QVSocketRunTime> dgramRunTime() const override { return nullptr; }
    mutable int sends = 0;
};

class Delegate : public QVMacAppDelegateMsgProtocol {
public:
    void launchUrl(const std::string& url) override { QVOpenWebURL(url); }
};

class Probe {
public:
    virtual ~Probe() = default;
    virtual void echoCompletion(const Platform::Plist::Value& value, QVRPCCompletionBlock completion) = 0;
    virtual void countFlag(int64_t count, bool flag) = 0;
};
class RecordingProbe : public Probe {
public:
    void echoCompletion(const Platform::Plist::Value&, QVRPCCompletionBlock completion) override {
        completion(std::nullopt);
        completion(QVError{"Probe", 1, "again"});
        ++calls;
    }
    void countFlag(int64_t, bool) override { ++calls; }
    int calls = 0;
};
inline constexpr QVRPCMethod kProbeMethods[] = {
    QVRPCMethodFor<&Probe::echoCompletion>("echo:completion:"),
    QVRPCMethodFor<&Probe::countFlag>("count:flag:"),
};
inline constexpr QVRPCProtocolTable<Probe> kProbe{"Probe", kProbeMethods};

// The service's throttle lets 5 lines through (plus a count line), the call adds at most one
// from the checker and one from the launch rule.
constexpr size_t kMaxLogLines = 6 + 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t type = data[0] & 0x7F;
    std::vector<uint8_t> payload(data + 1, data + size);
    if (data[0] & 0x80) {
        if (payload.size() > kQVCompressMaxLength) return 0;
        payload = QVCompress(payload);
    }
    auto message = QVReadData::readDataWithBytesLength(payload.data(), payload.size());

    auto workspace = std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    Platform::Workspace::setBackend(workspace);
    auto driver = std::make_shared<NoLaneDriver>();
    auto channel = QVChannel::channelWithNumberNameDriver(QVChannelRPC, "rpc", driver);
    auto service = QVService::serverServiceWithChannel<QVRPCService>(channel);
    auto probe = std::make_shared<RecordingProbe>();
    service->registerObjectForNameWithProtocol(std::make_shared<Delegate>(), QVMacAppDelegateRegisteredName,
                                               QVMacAppDelegateMsgProtocolTable);
    service->registerObjectForNameWithProtocol(probe, "Probe", kProbe);
    QVCrashReporterLogClear();

    service->streamDidReceiveMessageType(*message, type);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));

    for (const auto& url : workspace->openedURLs())
        if (!QVIsOpenableWebURL(url)) std::abort();
    if (workspace->openedURLs().size() > 1 || probe->calls > 1) std::abort();
    // One reply at most per message, however often a method calls its completion.
    if (driver->sends > 1) std::abort();
    if (QVCrashReporterLogLines().size() > kMaxLogLines) std::abort();
    Platform::Workspace::setBackend(nullptr);
    return 0;
}
