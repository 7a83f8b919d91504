/*
 * Puts how an exchange ended into the forms the command line needs: a short name, an exit status
 * and words for people. One table holds the fixed part, Describe looks it up, and OutcomeMessage
 * and GotWords add what the particular result carries.
 */
#include "cli/outcomes.h"

#include <array>

namespace zdv::cli {
namespace {

// SendFailed and Error share exit status 4, so the name is what tells them apart. An empty message
// means OutcomeMessage has nothing to add.
constexpr std::array<OutcomeInfo, 9> kOutcomes = {{
    {ExchangeOutcome::Reported, "reported", kExitReported, ""},
    {ExchangeOutcome::ReplyWithoutReport, "reply_without_report", kExitNoReport,
     "The reply carries no return code and description."},
    {ExchangeOutcome::ConnectFailed, "connect_failed", kExitConnect, ""},
    {ExchangeOutcome::SendFailed, "send_failed", kExitSend, ""},
    {ExchangeOutcome::ReceiveFailed, "receive_failed", kExitReceive, ""},
    {ExchangeOutcome::TimedOut, "timed_out", kExitTimeout,
     "No answer from the server within {timeout} ms."},
    {ExchangeOutcome::Cancelled, "cancelled", kExitInterrupted, "Interrupted."},
    {ExchangeOutcome::TlsFailed, "tls_failed", kExitTls, "TLS handshake failed: {reason}."},
    {ExchangeOutcome::Error, "error", kExitSend, ""},
}};

}  // namespace

const OutcomeInfo& Describe(ExchangeOutcome outcome) {
    for (const OutcomeInfo& info : kOutcomes) {
        if (info.outcome == outcome) {
            return info;
        }
    }
    // An outcome without a row is described as the last one, so Error has to stay at the end of
    // the table.
    return kOutcomes.back();
}

std::string OutcomeMessage(const ExchangeResult& result, int timeoutMs) {
    std::string text = Describe(result.outcome).message;
    // The table has one text per outcome, so a timeout while connecting is worded here, before the
    // placeholders are filled.
    if (result.outcome == ExchangeOutcome::TimedOut && result.phase == ExchangePhase::Connect) {
        text = "No answer from the server within {timeout} ms while connecting.";
    }
    const auto fill = [&text](const std::string& placeholder, const std::string& value) {
        // A text without the placeholder is left alone, so both fills can run on every message.
        // With 10000, the timeout text reads "within 10000 ms".
        if (const std::size_t at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, placeholder.size(), value);
        }
    };
    fill("{reason}", result.tlsFailure);
    fill("{timeout}", std::to_string(timeoutMs));
    return text;
}

std::string GotWords(const ExchangeResult& r, const Text8Codec& codec, Words style) {
    if (r.report) {
        if (style == Words::AsItCame) {
            return "code " + r.report->code + " (" + r.report->description + ")";
        }
        return "code \"" + codec.ToDom(r.report->code) + "\" (" +
               codec.ToDom(r.report->description) + ")";
    }
    // A report wins over the outcome, then the dialog's text is tried, and the TLS reason and the
    // fallback names follow when it has none.
    if (const auto failure = FailureText(r.outcome)) {
        return std::string(*failure);
    }
    if (r.outcome == ExchangeOutcome::TlsFailed) {
        return "TLS handshake failed: " + r.tlsFailure;
    }
    return style == Words::AsItCame ? "no report" : Describe(r.outcome).name;
}

}  // namespace zdv::cli
