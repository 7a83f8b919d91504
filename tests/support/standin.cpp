/*
 * Starts a notification server inside the test process. Both constructors end in the one taking
 * ServerOptions, which listens first and starts serving only if that succeeded.
 */
#include "tests/support/standin.h"

#include <stdexcept>

namespace zdv::test {
namespace {

server::ServerOptions Options(server::FaultMode fault, int faultMs, int rejectEvery,
                              int maxConnections) {
    server::ServerOptions options;
    options.fault = fault;
    options.faultMs = faultMs;
    options.rejectEvery = rejectEvery;
    options.maxConnections = maxConnections;
    return options;
}

}  // namespace

StandIn::StandIn(server::FaultMode fault, int faultMs, int rejectEvery, int maxConnections)
    : StandIn(Options(fault, faultMs, rejectEvery, maxConnections)) {}

StandIn::StandIn(server::ServerOptions options) {
    // Port and quietness are set here whatever the caller passed; port 0 lets the system choose,
    // and Port() tells which.
    options.port = 0;
    options.quiet = true;
    m_server = std::make_unique<server::NotificationServer>(options, m_codec, m_log);
    if (const auto listening = m_server->Listen(); !listening) {
        throw std::runtime_error(listening.error());
    }
    m_server->Start();
}

}  // namespace zdv::test
