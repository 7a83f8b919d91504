#include "standin.h"

#include <stdexcept>

namespace zdv::test {

StandIn::StandIn(server::FaultMode fault, int faultMs, int rejectEvery) {
    server::ServerOptions options;
    options.port = 0;
    options.fault = fault;
    options.faultMs = faultMs;
    options.rejectEvery = rejectEvery;
    options.maxConnections = 4;
    options.quiet = true;
    m_server = std::make_unique<server::NotificationServer>(options, m_codec, m_log);
    if (const auto error = m_server->Listen()) {
        throw std::runtime_error(*error);
    }
    m_server->Start();
}

}  // namespace zdv::test
