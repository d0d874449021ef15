#pragma once
// Wire constants and errors of the remote-procedure-call service on channel 4.
#include <CorvexKit/QVPeerLogText.h>
#include <CorvexKit/QVReadData.h>
#include <Platform/Base/QVError.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Stream message types of the channel.
enum QVRPCMessageType : uint8_t {
    QVRPCMessageTypeCall = 0,
    QVRPCMessageTypeError = 1,
    QVRPCMessageTypeCompletion = 2,
};

inline constexpr const char* QVRPCErrorDomain = "RPC";
enum QVRPCErrorCode : long {
    QVRPCErrorNoConnection = 0,
    QVRPCErrorInvalidMessage = 1,
    QVRPCErrorNotRegistered = 2,
    QVRPCErrorUnrecognizedSelector = 3,
    QVRPCErrorDisconnected = 4,
    // A call over its method's rate limit was dropped (our own code; the peer only logs it).
    QVRPCErrorRateLimited = 5,
};
// The user-info key that carries an error's text on the wire.
inline constexpr const char* QVRPCLocalizedDescriptionKey = "NSLocalizedDescription";
// The uuid of replies to calls that carry none.
inline constexpr const char* QVRPCNoUUID = "-";

// Most objects a received message may hold (shared references count each time).
inline constexpr size_t QVRPCMaxReceivedObjects = QVReadDataMaxPropertyListObjects;
// Peer-supplied texts and lists are cut to this many characters in log lines.
inline constexpr size_t QVRPCLogTextLimit = QVPeerLogTextLimit;

// An error of the "RPC" domain with its text.
inline QVError QVRPCMakeError(long code, std::string text) {
    return QVError{QVRPCErrorDomain, code, std::move(text)};
}

// The text cut to QVRPCLogTextLimit characters (UTF-8 code points) for a log line.
inline std::string QVRPCLogText(std::string_view text) {
    return QVPeerLogText(text);
}
