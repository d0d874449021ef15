// A byte stream fed to the stream receiver in chunks; each session's messages are read in full,
// and a stream whose framing was lost stays ended.
#include <CorvexKit/QVStreamReceiver.h>
#include <Platform/Base/RunLoop.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    auto socket = std::make_shared<QVSocket>();
    socket->setDescriptor(fds[0]);
    socket->setType(SOCK_STREAM);
    socket->fcntlSetNonBlockFlagWithError();
    // Small buffers and a small per-session limit reach the carry-over paths quickly.
    QVStreamReceiver receiver(socket, 0, 8);
    const size_t chunk = 1 + data[0] % 97;
    bool framingLost = false;
    for (size_t offset = 1; offset < size; offset += chunk) {
        const size_t n = std::min(chunk, size - offset);
        // Never wait: a stream that lost its framing reads nothing more.
        if (::send(fds[1], data + offset, n, MSG_DONTWAIT) != static_cast<ssize_t>(n)) break;
        for (int sessions = 0; sessions < 64; ++sessions) {
            uint64_t sessionID = 0, count = 0;
            const std::shared_ptr<QVReadData>* messages = nullptr;
            QVError error;
            if (!receiver.beginSessionReceivedMessagesMessagesCount(&sessionID, &messages, &count, &error)) {
                framingLost = framingLost || error.domain == "QVStreamReceiver";
                break;
            }
            // A stream that lost its framing never yields a session again.
            if (framingLost) std::abort();
            for (uint64_t i = 0; i < count; ++i) {
                const QVReadData& message = *messages[i];
                if (message.messageInfo().channel > 15 || message.length() == 0 ||
                    message.length() != message.messageInfo().payloadHeaderLength)
                    std::abort();
                volatile uint8_t last = message.bytes()[message.length() - 1];
                (void)last;
            }
            receiver.endReceiveSession(sessionID);
            if (count == 0) break;
        }
    }
    ::close(fds[1]);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    return 0;
}
