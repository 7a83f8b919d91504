/*
 * Turns a script's delay setting into a distribution and draws waiting times from it. Read checks
 * the JSON and reduces each form to a kind and two numbers; DrawMs later interprets those numbers
 * by kind, so the two must agree on their meaning. Draw rounds the result to whole milliseconds. A
 * model is not changed by drawing: the only state that advances is the caller's generator.
 */
#include "server/delay_model.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zdv::server {
namespace {

using json_read::Fault;
using json_read::Json;

// The standard normal's 99th percentile: p99 = p50 * exp(sigma * z99).
constexpr double kZ99 = 2.3263478740408408;

double Ms(const Json& value, const std::string& where) {
    if (!value.is_number()) {
        throw Fault{where + " must be a number of ms"};
    }
    const double ms = value.get<double>();
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too.
    if (!(ms >= 0 && ms <= DelayModel::kMostMs)) {
        throw Fault{where + " must be from 0 to 600000 ms"};
    }
    return ms;
}

}  // namespace

DelayModel DelayModel::Read(const Json& value, const std::string& where) {
    DelayModel model;
    if (value.is_number()) {
        model.m_a = Ms(value, where);
        return model;
    }
    const Json& object = json_read::Object(value, where);
    json_read::OnlyKeys(object, {"uniform", "lognormal"}, where);
    // With exactly one key left, the "uniform" test below settles the form, and indexing the const
    // object never meets a missing key.
    if (object.size() != 1) {
        throw Fault{
            where +
            R"( takes a number, {"uniform": [LOW, HIGH]} or {"lognormal": {"p50": MS, "p99": MS}})"};
    }
    if (object.contains("uniform")) {
        const Json& range = object["uniform"];
        if (!range.is_array() || range.size() != 2) {
            throw Fault{where + R"(: "uniform" takes [LOW, HIGH])"};
        }
        model.m_kind = Kind::Uniform;
        model.m_a = Ms(range[0], where + " uniform");
        model.m_b = Ms(range[1], where + " uniform");
        if (model.m_a > model.m_b) {
            throw Fault{where + ": \"uniform\" needs LOW <= HIGH"};
        }
        return model;
    }
    const Json& spread = json_read::Object(object["lognormal"], where + " lognormal");
    json_read::OnlyKeys(spread, {"p50", "p99"}, where + " lognormal");
    if (!spread.contains("p50") || !spread.contains("p99")) {
        throw Fault{where + R"(: "lognormal" needs "p50" and "p99")"};
    }
    const double p50 = Ms(spread["p50"], where + " p50");
    const double p99 = Ms(spread["p99"], where + " p99");
    // Zero has no logarithm, and a p99 below p50 would give a negative sigma.
    if (!(p50 > 0 && p99 >= p50)) {
        throw Fault{where + ": \"lognormal\" needs 0 < p50 <= p99"};
    }
    model.m_kind = Kind::LogNormal;
    // The median of a lognormal is exp(mu), so mu is ln(p50), and p99 then fixes sigma. For p50 =
    // 100 and p99 = 1000, mu is about 4.605 and sigma is 2.3026 / 2.3263, about 0.99.
    model.m_a = std::log(p50);
    model.m_b = std::log(p99 / p50) / kZ99;
    return model;
}

double DelayModel::DrawMs(tmpl::Random& random) const {
    switch (m_kind) {
        case Kind::Fixed:
            return m_a;
        case Kind::Uniform:
            return std::uniform_real_distribution<double>(m_a, m_b)(random);
        case Kind::LogNormal:
            // Equal p50 and p99 give a sigma of 0, which std::lognormal_distribution does not
            // allow; each draw is then the median.
            if (m_b == 0) {
                return std::min(std::exp(m_a), kMostMs);
            }
            // The distribution's tail has no upper end, so a rare huge draw is cut to the limit.
            return std::min(std::lognormal_distribution<double>(m_a, m_b)(random), kMostMs);
    }
    return 0;
}

std::chrono::milliseconds DelayModel::Draw(tmpl::Random& random) const {
    return std::chrono::milliseconds(std::llround(DrawMs(random)));
}

}  // namespace zdv::server
