// What the stand-in server spends in user code on one request it answers at once: the check,
// and the reply it builds when the accepted one cannot be reused.
#include <benchmark/benchmark.h>

#include "compose/request_xml.h"
#include "compose/text8.h"
#include "server/check_memo.h"
#include "server/reply_xml.h"
#include "server/request_check.h"
#include "tests/support/requests.h"

namespace {

void BM_CheckComposedRequest(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::string request = zdv::test::ComposedRequest();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::server::CheckRequest(request, std::nullopt, codec,
                                                           zdv::server::Strictness::Strict));
    }
}
BENCHMARK(BM_CheckComposedRequest);

void BM_CheckFullFormWithCredentials(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::string request = zdv::test::Compose(zdv::test::FullNotification());
    const std::optional<zdv::server::Credentials> required =
        zdv::server::Credentials{"operator", "secret"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zdv::server::CheckRequest(request, required, codec, zdv::server::Strictness::Strict));
    }
}
BENCHMARK(BM_CheckFullFormWithCredentials);

// A load's requests after its first: the same bytes again.
void BM_CheckMemoSameRequestAgain(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::string request = zdv::test::ComposedRequest();
    zdv::server::CheckMemo memo(std::nullopt, codec, zdv::server::Strictness::Strict);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memo.Check(request));
    }
}
BENCHMARK(BM_CheckMemoSameRequestAgain);

// A sender's requests: a sequence number and an amount, so every request differs.
std::vector<std::string> NumberedRequests() {
    std::vector<std::string> requests;
    for (int n = 0; n < 64; ++n) {
        requests.push_back(zdv::test::Compose(
            zdv::test::WithFields({{"Seq", std::to_string(1000000 + n * 7919)},
                                   {"Amount", std::to_string(n * 37 % 1000) + ".50"}})));
    }
    return requests;
}

// What the memo cannot help: each request read afresh.
void BM_CheckEveryRequestDifferentAfresh(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::vector<std::string> requests = NumberedRequests();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::server::CheckRequest(
            requests[n++ % requests.size()], std::nullopt, codec, zdv::server::Strictness::Strict));
    }
}
BENCHMARK(BM_CheckEveryRequestDifferentAfresh);

// The same requests through the memo, which follows the two fields' edits.
void BM_CheckMemoEveryRequestDifferent(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::vector<std::string> requests = NumberedRequests();
    zdv::server::CheckMemo memo(std::nullopt, codec, zdv::server::Strictness::Strict);
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memo.Check(requests[n++ % requests.size()]));
    }
}
BENCHMARK(BM_CheckMemoEveryRequestDifferent);

void BM_BuildReply(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::server::BuildReply(3, "Authentication failed", codec));
    }
}
BENCHMARK(BM_BuildReply);

}  // namespace

BENCHMARK_MAIN();
