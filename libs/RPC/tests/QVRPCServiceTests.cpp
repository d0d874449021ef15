// Remote procedure calls between a server and a client service over a loopback stream lane, and
// against a peer played by hand: the call array, the reply dictionaries, errors 0 to 4, the URL
// rule of launchUrl: on a recording workspace, and the bounds on what a peer can make us do.
#include "RPCTestSupport.h"

#include <RPC/QVDistantObject.h>
#include <RPC/QVMacAppDelegateMsgProtocol.h>
#include <RPC/QVRPCService.h>
#include <RPC/QVRPCUUID.h>

#include <CorvexFoundation/QVCompress.h>
#include <Platform/Workspace/RecordingWorkspaceBackend.h>

#include <QVTestSupport/VirtualTime.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

using namespace rpc_test;
using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// A protocol with a completion and with argument kinds other than strings.
class Notes {
public:
    virtual ~Notes() = default;
    virtual void noteCompletion(const std::string& text, QVRPCCompletionBlock completion) = 0;
    virtual void countScale(int64_t count, double scale) = 0;
};
inline constexpr QVRPCMethod kNotesMethods[] = {
    QVRPCMethodFor<&Notes::noteCompletion>("note:completion:"),
    QVRPCMethodFor<&Notes::countScale>("count:scale:"),
};
inline constexpr QVRPCProtocolTable<Notes> kNotes{"Notes", kNotesMethods};

// Records what reaches it; answers a note "fail" with an error, anything else with success.
class RecordingNotes : public Notes {
public:
    void noteCompletion(const std::string& text, QVRPCCompletionBlock completion) override {
        EXPECT_TRUE(Platform::RunLoop::main().isCurrent());
        notes.push_back(text);
        if (text == "fail") completion(QVError{"Notes", 7, "refused"});
        else if (text != "never") completion(std::nullopt);
    }
    void countScale(int64_t count, double scale) override { counts.emplace_back(count, scale); }
    std::vector<std::string> notes;
    std::vector<std::pair<int64_t, double>> counts;
};

class Delegate : public QVMacAppDelegateMsgProtocol {
public:
    void launchUrl(const std::string& url) override {
        QVOpenWebURL(url);
        ++calls;
    }
    int calls = 0;
};

// Collects the outcomes of completions, from any thread.
struct Outcomes {
    std::mutex lock;
    std::vector<std::optional<QVError>> results;
    QVRPCCompletionBlock block() {
        return [this](std::optional<QVError> error) {
            std::lock_guard guard(lock);
            results.push_back(std::move(error));
        };
    }
    size_t size() {
        std::lock_guard guard(lock);
        return results.size();
    }
    std::optional<QVError> at(size_t i) {
        std::lock_guard guard(lock);
        return results.at(i);
    }
};

// 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
bool isCanonicalUUIDv4(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F'))) return false;
    }
    return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

Value errorReply(const std::string& uuid, long code, const std::string& text) {
    return Value(Dictionary{{"uuid", Value(uuid)},
                            {"error", Value(Dictionary{{"domain", Value("RPC")},
                                                       {"code", Value(int64_t(code))},
                                                       {"userInfo", Value(Dictionary{{"NSLocalizedDescription", Value(text)}})}})}});
}

class RPCTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Workspace::setBackend(workspace);
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        // Calls still queued for the main loop belong to this test.
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        Platform::Workspace::setBackend(nullptr);
    }
    // A server (the Mac) with its delegate and a test object registered, and a client.
    void makeServices() {
        server = QVService::serverServiceWithChannel<QVRPCService>(pair.serverChannel);
        server->registerObjectForNameWithProtocol(delegate, QVMacAppDelegateRegisteredName, QVMacAppDelegateMsgProtocolTable);
        server->registerObjectForNameWithProtocol(notes, "Notes", kNotes);
        client = QVService::clientServiceWithChannel<QVRPCService>(pair.clientChannel);
    }

    ChannelPair pair;
    std::shared_ptr<Platform::Workspace::RecordingWorkspaceBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingWorkspaceBackend>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<RecordingNotes> notes = std::make_shared<RecordingNotes>();
    std::shared_ptr<QVRPCService> server, client;
};

}  // namespace

TEST(QVRPCProtocol, TablesGiveSelectorsAndTypeStrings) {
    ASSERT_EQ(QVMacAppDelegateMsgProtocolTable.methods().size(), 1u);
    EXPECT_EQ(QVMacAppDelegateMsgProtocolTable.methods()[0].selector, "launchUrl:");
    EXPECT_EQ(QVMacAppDelegateMsgProtocolTable.methods()[0].types, "v@:@");
    EXPECT_EQ(kNotes.methodForSelector("note:completion:")->types, "v@:@@?");
    EXPECT_TRUE(kNotes.methodForSelector("note:completion:")->takesCompletion);
    EXPECT_EQ(kNotes.methodForSelector("count:scale:")->types, "v@:@@");
    EXPECT_EQ(kNotes.methodForSelector("launchUrl:"), nullptr);
}

TEST(QVRPCUUID, VersionFourUpperCaseAndFresh) {
    auto a = QVRPCNewUUIDString(), b = QVRPCNewUUIDString();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(isCanonicalUUIDv4(*a)) << *a;
    EXPECT_FALSE(isCanonicalUUIDv4("0d1f2c3b-4a59-4687-a9b0-c1d2e3f4a5b6")) << "lower case";
    EXPECT_NE(*a, *b);
}

TEST(QVRPCLogText, CutsAtCharactersNotBytes) {
    const std::string e = "\xC3\xA9";  // two bytes, one character
    std::string text;
    for (int i = 0; i < 1100; ++i) text += e;
    const std::string cut = QVRPCLogText(text);
    EXPECT_EQ(cut.size(), 2 * QVRPCLogTextLimit);
    EXPECT_EQ(QVRPCLogText("short"), "short");
}

// The call of launchUrl: "x" as it leaves the caller.
TEST_F(RPCTest, LaunchUrlCallArray) {
    client = QVService::clientServiceWithChannel<QVRPCService>(pair.clientChannel);
    auto peer = QVService::serverServiceWithChannel<RawPeer>(pair.serverChannel);
    pair.connect();
    auto proxy = client->proxyForNameWithProtocol("MacAppDelegate", QVMacAppDelegateMsgProtocolTable);
    ASSERT_TRUE(proxy->call<&QVMacAppDelegateMsgProtocol::launchUrl>(std::string("x")));
    auto [type, message] = peer->waitForMessage(1);
    EXPECT_EQ(type, QVRPCMessageTypeCall);
    const Array* call = message.array();
    ASSERT_TRUE(call);
    ASSERT_EQ(call->size(), 5u);
    ASSERT_TRUE((*call)[0].string());
    EXPECT_TRUE(isCanonicalUUIDv4(*(*call)[0].string())) << *(*call)[0].string();
    EXPECT_EQ(Value(Array(call->begin() + 1, call->end())),
              Value(Array{Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@"), Value("x")}));
    // No completion: nothing is pending.
    EXPECT_EQ(client->pendingCompletionCount(), 0u);
}

// A string and a completion: five elements; the callee's completion comes back as {"uuid"}, its
// error as the error dictionary, and each settles the caller's block once.
TEST_F(RPCTest, CompletionAndErrorReplies) {
    makeServices();
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    ASSERT_TRUE(peer->sendPlist(Value(Array{Value("U1"), Value("Notes"), Value("note:completion:"), Value("v@:@@?"),
                                            Value("hello")}),
                                QVRPCMessageTypeCall));
    ASSERT_TRUE(peer->sendPlist(Value(Array{Value("U2"), Value("Notes"), Value("note:completion:"), Value("v@:@@?"),
                                            Value("fail")}),
                                QVRPCMessageTypeCall));
    ASSERT_TRUE(runMainLoopUntil([&] { return peer->received().size() >= 2; }));
    EXPECT_EQ(notes->notes, (std::vector<std::string>{"hello", "fail"}));
    auto replies = peer->received();
    EXPECT_EQ(replies[0].first, QVRPCMessageTypeCompletion);
    EXPECT_EQ(replies[0].second, Value(Dictionary{{"uuid", Value("U1")}}));
    EXPECT_EQ(replies[1].first, QVRPCMessageTypeError);
    EXPECT_EQ(replies[1].second,
              Value(Dictionary{{"uuid", Value("U2")},
                               {"error", Value(Dictionary{{"domain", Value("Notes")},
                                                          {"code", Value(int64_t(7))},
                                                          {"userInfo", Value(Dictionary{{"NSLocalizedDescription",
                                                                                         Value("refused")}})}})}}));
}

// Both roles through proxies: the caller's block gets success, the peer's error rebuilt, or
// nothing yet for a call the callee has not answered.
TEST_F(RPCTest, ProxyCallsSettleTheirCompletions) {
    makeServices();
    pair.connect();
    auto proxy = client->proxyForNameWithProtocol("Notes", kNotes);
    Outcomes outcomes;
    ASSERT_TRUE(proxy->call<&Notes::noteCompletion>(std::string("hello"), outcomes.block()));
    ASSERT_TRUE(runMainLoopUntil([&] { return outcomes.size() == 1; }));
    ASSERT_TRUE(proxy->call<&Notes::noteCompletion>(std::string("fail"), outcomes.block()));
    ASSERT_TRUE(runMainLoopUntil([&] { return outcomes.size() == 2; }));
    ASSERT_TRUE(proxy->call<&Notes::countScale>(int64_t(3), 0.5));
    ASSERT_TRUE(runMainLoopUntil([&] { return !notes->counts.empty(); }));
    EXPECT_FALSE(outcomes.at(0).has_value());
    ASSERT_TRUE(outcomes.at(1).has_value());
    EXPECT_EQ(outcomes.at(1)->domain, "Notes");
    EXPECT_EQ(outcomes.at(1)->code, 7);
    EXPECT_EQ(outcomes.at(1)->description, "refused");
    EXPECT_EQ(notes->counts, (std::vector<std::pair<int64_t, double>>{{3, 0.5}}));
    EXPECT_EQ(client->pendingCompletionCount(), 0u);
}

// What the callee answers to malformed, misdirected or mistyped calls.
TEST_F(RPCTest, RefusedCallsGetTheirErrors) {
    makeServices();
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    const std::string notEnough = "Invalid message, not enough element";
    struct Case {
        const char* name;
        Value call;
        Value reply;
    };
    const std::vector<Case> cases = {
        {"not an array", Value(Dictionary{{"uuid", Value("U")}}), errorReply("-", 1, notEnough)},
        {"three elements", Value(Array{Value("U"), Value("MacAppDelegate"), Value("launchUrl:")}),
         errorReply("-", 1, notEnough)},
        {"uuid not a string", Value(Array{Value(1), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@"), Value("x")}),
         errorReply("-", 1, notEnough)},
        {"unregistered name", Value(Array{Value("U"), Value("Nobody"), Value("launchUrl:"), Value("v@:@"), Value("x")}),
         errorReply("U", 2, "Attempted to message registered name Nobody but was nil")},
        {"selector outside the protocol",
         Value(Array{Value("U"), Value("MacAppDelegate"), Value("terminate:"), Value("v@:@"), Value("x")}),
         errorReply("U", 3, "Does not recognize selector terminate:")},
        {"another protocol's selector",
         Value(Array{Value("U"), Value("MacAppDelegate"), Value("note:completion:"), Value("v@:@@?"), Value("x")}),
         errorReply("U", 3, "Does not recognize selector note:completion:")},
        {"type string differs",
         Value(Array{Value("U"), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@@"), Value("x")}),
         errorReply("U", 1, notEnough)},
        {"argument missing", Value(Array{Value("U"), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@")}),
         errorReply("U", 1, notEnough)},
        {"argument too many",
         Value(Array{Value("U"), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@"), Value("x"), Value("y")}),
         errorReply("U", 1, notEnough)},
        {"argument of another kind",
         Value(Array{Value("U"), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@"), Value(int64_t(5))}),
         errorReply("U", 1, notEnough)},
        {"real where an integer goes",
         Value(Array{Value("U"), Value("Notes"), Value("count:scale:"), Value("v@:@@"), Value(1.5), Value(2.0)}),
         errorReply("U", 1, notEnough)},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer->sendPlist(c.call, QVRPCMessageTypeCall));
        auto [type, reply] = peer->waitForMessage(++n);
        EXPECT_EQ(type, QVRPCMessageTypeError);
        EXPECT_EQ(reply, c.reply) << reply.description();
    }
    // A payload that does not decompress.
    ASSERT_TRUE(peer->sendBytes({0xFF, 0xFF, 0xFF}, QVRPCMessageTypeCall));
    EXPECT_EQ(peer->waitForMessage(++n).second, errorReply("-", 1, notEnough));
    // None of them reached an object.
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(delegate->calls, 0);
    EXPECT_TRUE(notes->counts.empty());
    EXPECT_TRUE(workspace->openedURLs().empty());
}

// A list that names more than 65,536 objects through shared references is refused unread: the
// answer is the one for an unreadable call ("-"), not the mistyped-argument one for "u".
TEST_F(RPCTest, ReceivedListReadIsBounded) {
    makeServices();
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    // Binary property list: 0 "s"; 1 = 400 references to 0; 2 = 200 references to 1 (80,000
    // objects once expanded); 3..6 the call's strings; 7 the call [3, 4, 5, 6, 2].
    std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint16_t> offsets;
    auto object = [&](std::vector<uint8_t> encoded) {
        offsets.push_back(static_cast<uint16_t>(bytes.size()));
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    };
    auto ascii = [](std::string_view s) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(0x50 | s.size())};
        out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    object(ascii("s"));
    std::vector<uint8_t> inner = {0xAF, 0x11, 0x01, 0x90};
    inner.resize(inner.size() + 400, 0);
    object(inner);
    std::vector<uint8_t> outer = {0xAF, 0x10, 200};
    outer.resize(outer.size() + 200, 1);
    object(outer);
    object(ascii("u"));
    object({0x5E, 'M', 'a', 'c', 'A', 'p', 'p', 'D', 'e', 'l', 'e', 'g', 'a', 't', 'e'});
    object(ascii("launchUrl:"));
    object(ascii("v@:@"));
    object({0xA5, 3, 4, 5, 6, 2});
    const uint64_t tableOffset = bytes.size();
    for (uint16_t o : offsets) {
        bytes.push_back(static_cast<uint8_t>(o >> 8));
        bytes.push_back(static_cast<uint8_t>(o));
    }
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 2;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = static_cast<uint8_t>(offsets.size());
    trailer[23] = 7;  // top object
    trailer[30] = static_cast<uint8_t>(tableOffset >> 8);
    trailer[31] = static_cast<uint8_t>(tableOffset);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    // The same bytes read without the bound hold 80,000 objects.
    ASSERT_TRUE(Platform::Plist::readBinary(bytes));
    ASSERT_TRUE(peer->sendBytes(QVCompress(bytes), QVRPCMessageTypeCall));
    EXPECT_EQ(peer->waitForMessage(1).second, errorReply("-", 1, "Invalid message, not enough element"));
}

// launchUrl: through both roles opens web and mail links only.
TEST_F(RPCTest, LaunchUrlOpensOnlyWebAndMailLinks) {
    VirtualTime time;  // a second passes between calls: none is over the rate limit
    makeServices();
    pair.connect();
    struct Case {
        std::string url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"http://example.com/", true},
        {"HTTPS://Example.com/path?q=1#f", true},
        {"mailto:someone@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"/relative/path", false},
        {"example.com", false},
        {"https://" + std::string(2041, 'a'), false},  // 2,049 bytes
        {"https://example.com/\nsecond", false},
        {"https://example.com/a b", false},
        {"", false},
    };
    auto proxy = client->proxyForNameWithProtocol("MacAppDelegate", QVMacAppDelegateMsgProtocolTable);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(proxy->call<&QVMacAppDelegateMsgProtocol::launchUrl>(c.url));
        if (c.opens) expected.push_back(c.url);
        const int calls = int(&c - cases.data()) + 1;
        ASSERT_TRUE(runMainLoopUntil([&] { return delegate->calls == calls; })) << c.url;
        time.clock->advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(workspace->openedURLs(), expected);
}

// A flood of launchUrl: calls opens a small burst, then one a second; each dropped call is
// answered with an error and the lines it causes are throttled.
TEST_F(RPCTest, LaunchUrlCallsAreRateLimited) {
    VirtualTime time;
    makeServices();
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    auto call = [&](int i) {
        return Value(Array{Value("U" + std::to_string(i)), Value("MacAppDelegate"), Value("launchUrl:"), Value("v@:@"),
                           Value("https://example.com/" + std::to_string(i))});
    };
    constexpr int kCalls = 200;
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(peer->sendPlist(call(i), QVRPCMessageTypeCall));
    // The replies come on the peer's receive thread and the virtual clock stands still: the wait
    // polls the peer rather than running the main loop.
    auto nthReply = [&](size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (peer->received().size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto all = peer->received();
        EXPECT_GE(all.size(), n);
        return all.size() >= n ? all[n - 1] : std::pair<uint8_t, Value>{255, {}};
    };
    const int dropped = kCalls - int(QVLaunchUrlBurst);
    auto last = nthReply(size_t(dropped));
    EXPECT_EQ(last.first, QVRPCMessageTypeError);
    EXPECT_EQ(last.second, errorReply("U" + std::to_string(kCalls - 1), QVRPCErrorRateLimited, "Too many calls of launchUrl:"));
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->calls == int(QVLaunchUrlBurst); }));
    EXPECT_EQ(workspace->openedURLs().size(), QVLaunchUrlBurst);
    EXPECT_LE(logCount("then one every 1000 ms"), 5);

    // A second later one more call is taken, and only one.
    time.clock->advance(std::chrono::milliseconds(QVLaunchUrlIntervalMilliseconds));
    ASSERT_TRUE(peer->sendPlist(call(kCalls), QVRPCMessageTypeCall));
    ASSERT_TRUE(peer->sendPlist(call(kCalls + 1), QVRPCMessageTypeCall));
    EXPECT_EQ(nthReply(size_t(dropped) + 1).second,
              errorReply("U" + std::to_string(kCalls + 1), QVRPCErrorRateLimited, "Too many calls of launchUrl:"));
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->calls == int(QVLaunchUrlBurst) + 1; }));
    EXPECT_EQ(workspace->openedURLs().back(), "https://example.com/" + std::to_string(kCalls));
}

TEST(QVIsOpenableWebURL, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"http://a", true},
        {"https://user@host:8080/x", true},
        {"hTTp://[::1]/", true},
        {"MAILTO:x@y", true},
        {"https://" + std::string(2040, 'a'), true},  // 2,048 bytes
        {"https://" + std::string(2041, 'a'), false},
        {"http://", false},
        {"http:///path", false},
        {"http://user@/x", false},
        {"http://:80/", false},
        {"http:example.com", false},
        {"mailto:", false},
        {"ftp://example.com", false},
        {"https://example.com/\t", false},
        {"https://example.com/\x7F", false},
        {"https://ex\xC3\xA9.com/", false},
        {std::string("https://a\0b", 11), false},
        {" https://example.com", false},
    };
    for (const auto& [url, opens] : cases) EXPECT_EQ(QVIsOpenableWebURL(url), opens) << url;
}

// Caller side: no connection, a refused invocation, an unknown method, and disconnects.
TEST_F(RPCTest, CallerErrors) {
    makeServices();
    auto proxy = client->proxyForNameWithProtocol("Notes", kNotes);
    Outcomes outcomes;
    EXPECT_FALSE(proxy->call<&Notes::noteCompletion>(std::string("hello"), outcomes.block()));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.at(0)->domain, "RPC");
    EXPECT_EQ(outcomes.at(0)->code, 0);
    EXPECT_EQ(outcomes.at(0)->description, "No connection");
    EXPECT_EQ(logCount("Unable to send RPC message, not connected"), 1);

    pair.connect();
    // Values that do not fit the entry: refused, nothing pending, nothing sent.
    QVError error;
    EXPECT_FALSE(proxy->forwardInvocation(
        QVRPCInvocation{kNotes.methodForSelector("note:completion:"), {Value(int64_t(1))}, outcomes.block()}, &error));
    EXPECT_EQ(error.domain, "InvalidTypeException");
    EXPECT_EQ(error.description, "Only plist object types are allowed!");
    EXPECT_EQ(client->pendingCompletionCount(), 0u);
    EXPECT_EQ(outcomes.size(), 1u);
    // A method the protocol lacks is an unrecognised selector.
    auto wrong = client->proxyForNameWithProtocol("MacAppDelegate", QVMacAppDelegateMsgProtocolTable);
    EXPECT_FALSE(wrong->call<&Notes::countScale>(int64_t(1), 1.0));
    EXPECT_EQ(logCount("Can't find that particular method in the protocol, did you specify the wrong protocol?"), 1);

    // Two calls the callee never answers are failed once each by the disconnect.
    ASSERT_TRUE(proxy->call<&Notes::noteCompletion>(std::string("never"), outcomes.block()));
    ASSERT_TRUE(proxy->call<&Notes::noteCompletion>(std::string("never"), outcomes.block()));
    ASSERT_TRUE(runMainLoopUntil([&] { return notes->notes.size() == 2; }));
    EXPECT_EQ(client->pendingCompletionCount(), 2u);
    pair.disconnect();
    ASSERT_EQ(outcomes.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(outcomes.at(i)->code, 4);
        EXPECT_EQ(outcomes.at(i)->description, "Disconnected");
    }
    pair.disconnect();
    EXPECT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(client->pendingCompletionCount(), 0u);
}

// Replies for no pending call, and a flood of them: logged, throttled, nothing called.
TEST_F(RPCTest, StrayRepliesAreLoggedWithinTheThrottle) {
    makeServices();
    auto peer = QVService::serverServiceWithChannel<RawPeer>(pair.serverChannel);
    pair.connect();
    QVCrashReporterLogClear();
    const auto floodStart = std::chrono::steady_clock::now();
    const std::string longUUID(5000, 'u');
    for (int i = 0; i < 40; ++i) {
        peer->sendPlist(Value(Dictionary{{"uuid", Value(longUUID)}}), QVRPCMessageTypeCompletion);
        peer->sendPlist(errorReply("-", 1, "Invalid message, not enough element"), QVRPCMessageTypeError);
        peer->sendPlist(Value(Dictionary{{"nouuid", Value(1)}}), QVRPCMessageTypeCompletion);
    }
    // A last reply for a call that is pending shows the others were all handled first.
    Outcomes outcomes;
    auto proxy = client->proxyForNameWithProtocol("Notes", kNotes);
    // Played by hand: the peer answers our next call's uuid, read from its call message.
    ASSERT_TRUE(proxy->call<&Notes::noteCompletion>(std::string("x"), outcomes.block()));
    auto [type, call] = peer->waitForMessage(1);
    ASSERT_EQ(type, QVRPCMessageTypeCall);
    peer->sendPlist(Value(Dictionary{{"uuid", (*call.array())[0]}}), QVRPCMessageTypeCompletion);
    ASSERT_TRUE(runMainLoopUntil([&] { return outcomes.size() == 1; }));
    EXPECT_FALSE(outcomes.at(0).has_value());
    // 120 peer-triggered lines, at most 5 a second (plus a suppression count) reach the log: on
    // a fast machine all fall in one or two windows, a slow one may take a few more.
    const size_t lines = QVCrashReporterLogLines().size();
    const auto windows = 2 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - floodStart).count();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, size_t(6 * windows));
}

// Calls from four threads while the callee answers some on the main loop and the connection drops
// on the pulse thread: every completion runs exactly once, whichever settles it.
TEST_F(RPCTest, CompletionsSettleOnceAcrossThreads) {
    makeServices();
    pair.connect();
    auto proxy = client->proxyForNameWithProtocol("Notes", kNotes);
    constexpr int kThreads = 4, kCalls = 40;
    std::vector<std::atomic<int>> settled(kThreads * kCalls);
    std::atomic<int> callsMade{0};
    std::atomic<int> threadsDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const int index = t * kCalls + i;
                proxy->call<&Notes::noteCompletion>(std::string(i % 2 ? "never" : "hello"),
                                                    [&settled, index](std::optional<QVError>) { ++settled[index]; });
                ++callsMade;
            }
            ++threadsDone;
        });
    }
    std::thread disconnecter([&] {
        while (callsMade.load() < kThreads * kCalls / 2) std::this_thread::yield();
        pair.disconnect();
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return threadsDone.load() == kThreads; }));
    for (auto& thread : threads) thread.join();
    disconnecter.join();
    // A call that left just as the lane went down is settled by the next disconnect.
    pair.disconnect();
    for (size_t i = 0; i < settled.size(); ++i) EXPECT_EQ(settled[i].load(), 1) << "call " << i;
    EXPECT_EQ(client->pendingCompletionCount(), 0u);
}
