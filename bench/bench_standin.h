#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>

#include "notification_server.h"

namespace zdv::bench {

// The stand-in server in this process on a free loopback port, quiet; aborts if it cannot listen.
struct StandIn {
    explicit StandIn(int handlers = 8) {
        server::ServerOptions options;
        options.port = 0;
        options.quiet = true;
        options.maxConnections = handlers;
        server = std::make_unique<server::NotificationServer>(options, codec, log);
        if (server->Listen()) {
            std::abort();
        }
        server->Start();
    }
    Text8Codec codec{"UTF-8"};
    std::ostringstream log;
    std::unique_ptr<server::NotificationServer> server;
};

}  // namespace zdv::bench
