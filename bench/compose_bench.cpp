// Composing must stay far below the cost of one loopback exchange cycle.
#include <benchmark/benchmark.h>

#include "compose/request_xml.h"
#include "compose/xml_root.h"
#include "tests/support/requests.h"

namespace {

void BM_BuildRequestXmlFullForm(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    const zdv::TransactionRecordForm form = zdv::test::FullForm();
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::BuildRequestXml(form, codec));
    }
}
BENCHMARK(BM_BuildRequestXmlFullForm);

void BM_BuildRequestXmlLatin1(benchmark::State& state) {
    const zdv::Text8Codec codec("ISO-8859-1");
    zdv::TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";
    for (std::size_t i = 0; i < zdv::CUSTOM_FIELD_COUNT; ++i) {
        form.m_strFieldName[i] = std::u16string(100, u'\u00e9');
        form.m_strFieldValue[i] = std::u16string(100, u'x');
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
    reply.insert(reply.size() - 12, std::string(200 - reply.size(), ' '));
    state.SetLabel(std::to_string(reply.size()) + " bytes");
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdv::LoadXmlRoot(reply, codec));
    }
}
BENCHMARK(BM_LoadXmlRootTypicalReply);

}  // namespace

BENCHMARK_MAIN();
