#pragma once

#include <cstdint>
#include <memory>
#include <sstream>

#include "server/notification_server.h"

namespace zdv::test {

// The stand-in server in this process, on a free loopback port, quiet. Throws when it cannot
// listen.
class StandIn {
  public:
    explicit StandIn(server::FaultMode fault = server::FaultMode::None, int faultMs = 100,
                     int rejectEvery = 0, int maxConnections = 64);
    explicit StandIn(server::ServerOptions options);
    std::uint16_t Port() const { return m_server->Port(); }
    std::uint64_t Requests() const { return m_server->Requests(); }
    // Stops serving: held connections are closed.
    void Stop() { m_server->Stop(); }

  private:
    Text8Codec m_codec{"UTF-8"};
    std::ostringstream m_log;
    std::unique_ptr<server::NotificationServer> m_server;
};

}  // namespace zdv::test
