#include "tests/tls/openssl_server.h"

#include <stdexcept>

#include "tests/support/test_certs.h"

namespace zdv::test {

OpensslServer::OpensslServer(const std::vector<std::string>& options, const std::string& reply) {
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0", "-naccept", "1"};
    args.insert(args.end(), options.begin(), options.end());
    m_process = std::make_unique<ChildProcess>(OpensslProgram(), args, reply);
    // It says where it listens on a line of its own, after what it has to say of its set-up.
    const std::string accept = "ACCEPT 127.0.0.1:";
    if (!m_process->WaitForOutput(accept, std::chrono::seconds(10))) {
        throw std::runtime_error("openssl s_server did not start: " + m_process->Err());
    }
    const std::string& out = m_process->Out();
    const std::size_t at = out.find(accept) + accept.size();
    if (out.find('\n', at) == std::string::npos &&
        !m_process->WaitForOutput(out.substr(out.find(accept)) + "\n", std::chrono::seconds(10))) {
        throw std::runtime_error("openssl s_server did not say its port");
    }
    m_port = static_cast<std::uint16_t>(std::stoi(m_process->Out().substr(at)));
}

}  // namespace zdv::test
