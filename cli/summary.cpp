#include "cli/summary.h"

#include <cstdio>

namespace zdv::cli {
namespace {

std::string Fixed(double v, int digits = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// Return codes come from the server: escape them for JSON.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

double Rate(const LoadSummary& s) {
    return s.seconds > 0 ? s.cycles / s.seconds : 0;
}

std::string LatencyText(const LatencyHistogram& h) {
    return "min " + Fixed(h.MinMs()) + "  p50 " + Fixed(h.QuantileMs(0.5)) + "  p90 " +
           Fixed(h.QuantileMs(0.9)) + "  p99 " + Fixed(h.QuantileMs(0.99)) + "  max " +
           Fixed(h.MaxMs());
}

std::string LatencyJson(const LatencyHistogram& h) {
    return "{\"min\":" + Fixed(h.MinMs()) + ",\"p50\":" + Fixed(h.QuantileMs(0.5)) +
           ",\"p90\":" + Fixed(h.QuantileMs(0.9)) + ",\"p99\":" + Fixed(h.QuantileMs(0.99)) +
           ",\"max\":" + Fixed(h.MaxMs()) + "}";
}

template <typename Map>
std::string JsonCounts(const Map& counts) {
    std::string out = "{";
    for (const auto& [key, n] : counts) {
        out += (out.size() > 1 ? "," : "") + JsonString(key) + ":" + std::to_string(n);
    }
    return out + "}";
}

template <typename Map>
std::string TextCounts(const Map& counts) {
    std::string out;
    for (const auto& [key, n] : counts) {
        out += (out.empty() ? "" : ", ") + key + " " + std::to_string(n);
    }
    return out.empty() ? "none" : out;
}

}  // namespace

std::string SummaryText(const LoadSummary& s) {
    return "cycles: " + std::to_string(s.cycles) + " in " + Fixed(s.seconds, 2) + " s (" +
           Fixed(Rate(s), 1) + "/s)" + (s.interrupted ? ", interrupted" : "") + "\n" +
           "outcomes: " + TextCounts(s.outcomes) + "\n" + "return codes: " + TextCounts(s.codes) +
           "\n" + "failures: " + std::to_string(s.failures) + "\n" +
           "connect ms: " + LatencyText(s.connect) + "\n" + "cycle ms:   " + LatencyText(s.cycle) +
           "\n";
}

std::string SummaryJson(const LoadSummary& s) {
    return "{\"cycles\":" + std::to_string(s.cycles) + ",\"seconds\":" + Fixed(s.seconds) +
           ",\"rate\":" + Fixed(Rate(s), 1) +
           ",\"interrupted\":" + (s.interrupted ? "true" : "false") +
           ",\"failures\":" + std::to_string(s.failures) +
           ",\"outcomes\":" + JsonCounts(s.outcomes) + ",\"codes\":" + JsonCounts(s.codes) +
           ",\"connect_ms\":" + LatencyJson(s.connect) + ",\"cycle_ms\":" + LatencyJson(s.cycle) +
           "}\n";
}

std::string ProgressLine(std::uint64_t cycles, std::uint64_t failures, double seconds) {
    return "cycles " + std::to_string(cycles) + "  rate " +
           Fixed(seconds > 0 ? cycles / seconds : 0, 1) + "/s  errors " + std::to_string(failures);
}

}  // namespace zdv::cli
