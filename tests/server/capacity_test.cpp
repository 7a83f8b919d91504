// The capacity model as a sender sees it: latency flat below N*1000/MS requests a second, rising
// above. Timing checks with generous bounds: kept out of the sanitizer runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/notification_server.h"
#include "tests/support/child_process.h"

namespace zdv::test {
namespace {

// The p50 and p90 of the latency from each request's intended start, at `rate` for 2 s.
std::pair<double, double> LatencyAt(std::uint16_t port, int rate) {
    const Finished r =
        RunToEnd(ProgramPath("ZDV_CLI_BIN"),
                 {"--server", "127.0.0.1", "--port", std::to_string(port), "--rate",
                  std::to_string(rate), "--duration", "2", "--concurrency", "64", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("cycle_ms")) {
        ADD_FAILURE() << r.out;
        return {0, 0};
    }
    return {j["cycle_ms"]["p50"].get<double>(), j["cycle_ms"]["p90"].get<double>()};
}

TEST(CapacityModel, LatencyRisesOnceTheOfferedRatePassesWhatTheSlotsServe) {
    // Two slots of 20 ms: 100 requests a second.
    const Text8Codec codec("UTF-8");
    std::ostringstream log;
    server::ServerOptions options;
    options.port = 0;
    options.quiet = true;
    options.serviceMs = 20;
    options.serviceSlots = 2;
    server::NotificationServer server(options, codec, log);
    ASSERT_TRUE(server.Listen().has_value());
    server.Start();

    const auto [belowP50, belowP90] = LatencyAt(server.Port(), 50);
    EXPECT_GE(belowP50, 19.0) << "each request takes its service time";
    EXPECT_LT(belowP90, 60.0) << "below the knee nothing waits for long";
    const auto [aboveP50, aboveP90] = LatencyAt(server.Port(), 200);
    EXPECT_GT(aboveP50, 100.0) << "above it the queue grows for as long as the load lasts";
    EXPECT_GT(aboveP90, aboveP50);
}

}  // namespace
}  // namespace zdv::test
