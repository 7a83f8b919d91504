// Composing must stay far below the cost of one loopback exchange cycle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/bench_support.h"

#include "compose/request_xml.h"
#include "compose/xml_root.h"
#include "exchange/reply_report.h"
#include "tests/support/requests.h"

namespace {

void BM_BuildRequestXmlFullForm(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const zdv::Notification form = zdv::test::FullNotification();
    // Form and codec are made outside the loop, so only the composing is timed; DoNotOptimize
    // keeps the unused result from being optimised away.
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::BuildRequestXml(form, codec));
    }
}
BENCHMARK(BM_BuildRequestXmlFullForm);

void BM_BuildRequestXmlLatin1(benchmark::State& state) {
    const zdv::Text8Codec codec("ISO-8859-1");
    zdv::Notification form;
    // Each field pairs 100 bytes outside ASCII with 100 bytes inside it, so one run covers both
    // kinds of character.
    for (std::size_t i = 0; i < zdv::CUSTOM_FIELD_COUNT; ++i) {
        form.fields.push_back({std::string(100, '\xe9'), std::string(100, 'x')});  // é in Latin-1
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::BuildRequestXml(form, codec));
    }
}
BENCHMARK(BM_BuildRequestXmlLatin1);

void BM_LoadXmlRootTypicalReply(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    std::string reply =
        "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
        "</RDescription></ResponseStandard><Server>zdv</Server></NResponse>";
    // The closing tag is 12 bytes long, so the spaces go in just before it. The text above has 146
    // bytes and gets 54 spaces; it must not exceed 200, or the unsigned subtraction would wrap.
    reply.insert(reply.size() - 12, std::string(200 - reply.size(), ' '));
    state.SetLabel(std::to_string(reply.size()) + " bytes");
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::LoadXmlRoot(reply, codec));
    }
}
BENCHMARK(BM_LoadXmlRootTypicalReply);

// The strict reading beside pugixml alone (what reading a reply cost before expat checked it),
// in alternating batches; "ratio" is the median of strict / pugixml-only.
void BM_StrictReadCostOverPugixmlOnly(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const std::string reply =
        "<NResponse><ResponseStandard><RCode>0</RCode><RDescription>Notification accepted"
        "</RDescription></ResponseStandard></NResponse>";
    constexpr int kBatch = 2000;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(zdv::ReadReply(reply, codec));
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // Each read gets a new document on the heap; load_buffer copies the text, so reply
            // stays unchanged for the next one.
            auto doc = std::make_shared<pugi::xml_document>();
            doc->load_buffer(reply.data(), reply.size(), pugi::parse_default | pugi::parse_fragment,
                             pugi::encoding_utf8);
            const pugi::xml_node rs = doc->document_element().child("ResponseStandard");
            benchmark::DoNotOptimize(zdv::NodeText(rs.child("RCode")));
            benchmark::DoNotOptimize(zdv::NodeText(rs.child("RDescription")));
        }
        const auto t2 = std::chrono::steady_clock::now();
        // Each ratio compares two neighbouring batches: 6 ms strict beside 4 ms of pugixml gives
        // 1.5.
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
        // Both counters are overwritten on each pass, so they show the last batch only, while
        // ratio draws on all of them.
        state.counters["strict_us"] =
            std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch;
        state.counters["pugixml_us"] =
            std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch;
    }
    state.counters["ratio"] = zdv::bench::Median(ratios);
}
// An odd number of passes gives Median a true middle: element 10 of 21 sorted ratios.
BENCHMARK(BM_StrictReadCostOverPugixmlOnly)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
