// A templated request per cycle must cost next to nothing beside one loopback exchange.
#include <benchmark/benchmark.h>

#include "template/request_template.h"

namespace {

// The parse result is dereferenced unchecked, so this is only for literals known to parse.
zdv::tmpl::TemplateText Text(const char* text) {
    return std::move(*zdv::tmpl::TemplateText::Parse(text));
}

void BM_MakeTemplatedRequest(benchmark::State& state) {
    const zdv::Text8Codec codec("UTF-8");
    zdv::tmpl::NotificationTemplate form;
    form.user = Text("<username>");
    form.alarmType = Text("ATM_POS Transaction");
    form.module = Text("ATM01");
    form.fields.emplace_back(Text("Seq"), Text("{{seq}}"));
    form.fields.emplace_back(Text("Amount"), Text("{{amount:1-500}}"));
    form.fields.emplace_back(Text("Card"), Text("{{card:4000:16}}"));
    // Composed once, outside the timed loop, so the benchmark measures only the draw and the
    // making of each request. The form is moved from and must not be used after this.
    const auto request = zdv::tmpl::RequestTemplate::Composed(std::move(form), codec);
    zdv::tmpl::RequestSources sources({});
    zdv::tmpl::RequestMaker maker(request);
    zdv::tmpl::Random random = zdv::tmpl::MakeRandom(1, 0);
    for (auto _ : state) {
        // Each cycle gets a fresh draw, but the generator it points to lives outside the loop, so
        // its sequence runs on from cycle to cycle.
        zdv::tmpl::RequestDraw draw;
        draw.random = &random;
        sources.Draw(request.Uses(), draw);
        benchmark::DoNotOptimize(maker.Make(draw));
    }
}
BENCHMARK(BM_MakeTemplatedRequest);

}  // namespace

BENCHMARK_MAIN();
