#pragma once
// One relay server: its host name and the four ports through which the two roles reach it, and
// the sockets to it. The relay joins a server-role connection with a client-role connection and
// forwards the stream bytes and the datagrams between them.
//
// Owned through std::shared_ptr (the relay interface and its sessions share it). Properties may
// be read and set from any thread; the socket makers block (resolver, connect) and are called on
// discovery and bootstrap threads.
//
// Settings (standard user defaults; a missing, empty or out-of-range value gives the default):
//   "QVTesselWestHostname"      the west relay (also the default relay)   "tessel-west.invalid"
//   "QVTesselEastHostname"      the east relay                            "tessel-east.invalid"
//   "QVTesselStreamServerPort"  44555     "QVTesselStreamClientPort"  44556
//   "QVTesselDgramServerPort"   34666     "QVTesselDgramClientPort"   34667
#include <CorvexKit/QVSocket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

extern const char QVTesselWestHostnameKey[];      // "QVTesselWestHostname"
extern const char QVTesselEastHostnameKey[];      // "QVTesselEastHostname"
extern const char QVTesselStreamServerPortKey[];  // "QVTesselStreamServerPort"
extern const char QVTesselStreamClientPortKey[];  // "QVTesselStreamClientPort"
extern const char QVTesselDgramServerPortKey[];   // "QVTesselDgramServerPort"
extern const char QVTesselDgramClientPortKey[];   // "QVTesselDgramClientPort"

class QVTesselCom {
public:
    static constexpr uint16_t defaultStreamServerPort = 44555;
    static constexpr uint16_t defaultStreamClientPort = 44556;
    static constexpr uint16_t defaultDgramServerPort = 34666;
    static constexpr uint16_t defaultDgramClientPort = 34667;
    // Time allowed for one TCP connect to a relay address.
    static constexpr double connectTimeout = 10.0;

    // The endpoints from the settings (read at each call).
    static std::shared_ptr<QVTesselCom> defaultTesselCom();
    static std::shared_ptr<QVTesselCom> westTesselCom();
    static std::shared_ptr<QVTesselCom> eastTesselCom();

    QVTesselCom(std::string hostname, uint16_t streamServerPort, uint16_t streamClientPort, uint16_t dgramServerPort,
                uint16_t dgramClientPort);

    std::string hostname() const;
    void setHostname(std::string hostname);
    uint16_t streamClientPort() const;
    void setStreamClientPort(uint16_t port);
    uint16_t streamServerPort() const;
    void setStreamServerPort(uint16_t port);
    uint16_t dgramClientPort() const;
    void setDgramClientPort(uint16_t port);
    uint16_t dgramServerPort() const;
    void setDgramServerPort(uint16_t port);

    // A connected IPv4 TCP socket to the relay's port for the role (1 server, 2 client); null for
    // any other role (without connecting) or when no address connects.
    std::shared_ptr<QVSocket> streamSocketForRole(int64_t role) const;
    // An IPv4 UDP socket connected to the relay's datagram port for the role, or null.
    std::shared_ptr<QVSocket> dgramSocketForRole(int64_t role) const;

    // Resolves host:port for the family and socket type and connects to each address in turn;
    // the first socket that connects, or null. Failures are logged (throttled).
    static std::shared_ptr<QVSocket> connectToHostDomainTypePort(const std::string& host, int domain, int type,
                                                                 uint16_t port);

    std::string description() const;

private:
    mutable std::mutex lock_;
    std::string hostname_;
    uint16_t streamServerPort_;
    uint16_t streamClientPort_;
    uint16_t dgramServerPort_;
    uint16_t dgramClientPort_;
};
