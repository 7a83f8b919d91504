#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zdv::test {

// `openssl s_server` on a free loopback port for one connection: it answers the handshake as its
// options say and sends `reply` once a client is connected.
class OpensslServer {
  public:
    OpensslServer(const std::vector<std::string>& options, const std::string& reply);
    std::uint16_t Port() const { return m_port; }

  private:
    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

}  // namespace zdv::test
