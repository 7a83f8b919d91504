#include <gtest/gtest.h>

#include <signal.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace zdv::test {
namespace {

using namespace std::chrono_literals;

TEST(ServerProgram, HelpListsEveryOptionAndCode) {
    ChildProcess p(ProgramPath("ZDV_SERVER_BIN"), {"--help"});
    ASSERT_EQ(p.Wait(5s), 0);
    for (const char* text :
         {"--address", "--port", "--max-request-bytes", "--read-timeout-ms", "--max-connections",
          "--user", "--password-env", "--fault", "--fault-ms", "--reject-every", "--quiet",
          "silent", "oversize", "split", "garbage", "delay", "reset", "Authentication failed"}) {
        EXPECT_NE(p.Out().find(text), std::string::npos) << text;
    }
}

TEST(ServerProgram, BadOptionsAreClearErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "bogus"},
        {"--port", "70000"},
        {"--max-connections", "0"},
        {"--no-such-option"},
        {"--user", "u"},
        {"--user", "u", "--password-env", "UNSET_X"},
        {"--address", "nowhere", "--port", "0"},
    };
    for (const auto& args : cases) {
        ChildProcess p(ProgramPath("ZDV_SERVER_BIN"), args);
        const auto rc = p.Wait(5s);
        EXPECT_TRUE(rc.has_value()) << args[0];
        if (!(rc.has_value())) {
            continue;
        }
        EXPECT_NE(*rc, 0) << args[0];
        EXPECT_FALSE(p.Err().empty()) << args[0];
    }
}

TEST(ServerProgram, TakenPortIsReportedAndTerminationIsClean) {
    const Listener taken;
    ChildProcess busy(ProgramPath("ZDV_SERVER_BIN"), {"--port", std::to_string(taken.Port())});
    EXPECT_EQ(busy.Wait(5s), 3);
    EXPECT_NE(busy.Err().find("cannot listen on 127.0.0.1:" + std::to_string(taken.Port())),
              std::string::npos)
        << busy.Err();

    for (const int sig : {SIGTERM, SIGINT}) {
        ChildProcess server(ProgramPath("ZDV_SERVER_BIN"), {"--port", "0"});
        ASSERT_TRUE(server.WaitForOutput("listening on 127.0.0.1:", 5s)) << server.Err();
        server.Signal(sig);
        EXPECT_EQ(server.Wait(5s), 0);
        EXPECT_NE(server.Err().find("stopped after 0 requests"), std::string::npos);
    }
}

}  // namespace
}  // namespace zdv::test
