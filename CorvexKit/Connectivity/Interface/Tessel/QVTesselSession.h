#pragma once
// A session over a relay connection that the relay interface's discovery produced: the network
// steps of QVNetSession (keep-alive off, pairing) with a datagram probe through the relay in
// place of the port exchange. In the server role the pairing question goes to the interface
// (within 60 s); in the client role the answer is yes at once.
//
// Owned through std::shared_ptr by its interface; begin() starts the bootstrap thread. The probe
// datagrams are numbered behind the first numbers of the datagram lane (the peer's lane takes
// them as old packets), and probes still waiting when the lane starts are read away, so a probe
// is never taken for one of the lane's packets.
#include <CorvexKit/QVNetSession.h>
#include <CorvexKit/QVTesselCom.h>

#include <cstdint>
#include <memory>

extern const char QVTesselSessionErrorDomain[];  // "QVTesselSession"
extern const char QVTesselProbeNumberKey[];      // "n"

class QVTesselSession : public QVNetSession {
public:
    // Probes sent, pause between them, receives awaited and the wait for each.
    static constexpr int probeSendCount = 10;
    static constexpr double probeSendPause = 0.05;
    static constexpr int probeReceiveTries = 20;
    static constexpr double probeReceiveTimeout = 2.0;
    // Number of the first probe datagram: far behind the lane's first packets (1, 2, ...) when
    // taken as a serial number, so the peer's lane counts a stray probe as an old packet.
    static constexpr uint32_t firstProbeNumber = 0xFFFF0001u;

    QVTesselSession(int64_t role, std::shared_ptr<QVSocket> socket, std::shared_ptr<QVTesselCom> tesselCom);

    // The base begin(), then the bootstrap thread.
    bool begin() override;

    std::shared_ptr<QVSocket> socket() const { return socket_; }
    std::shared_ptr<QVTesselCom> tesselCom() const { return tesselCom_; }
    const char* className() const override { return "QVTesselSession"; }

    // Whether a datagram (packet header included) is a relay probe: the payload {"n": P} right
    // after the 32-bit packet number, with no message header.
    static bool isProbeDatagram(const uint8_t* bytes, uint64_t length);
    // Reads away the probes waiting on the socket, stopping at the first other datagram (left in
    // place). The number read away.
    static uint64_t discardWaitingProbes(QVSocket& socket);

protected:
    bool connect(QVError* error) override;
    bool shouldPairToRemoteHost(const std::shared_ptr<QVRemoteHost>& remoteHost) override;
    bool setup(QVError* error) override;
    void superSocketWillStart() override;

private:
    const std::shared_ptr<QVSocket> socket_;
    const std::shared_ptr<QVTesselCom> tesselCom_;
};
