#pragma once

#include <cstdint>

#include "exchange/buffers.h"
#include "report/reply_buffer.h"
#include "report/cycle_report.h"
#include "exchange/exchange.h"

namespace zdv::test {

// One cycle to 127.0.0.1:`port` as the repeat worker runs it, its reports going to `sink`.
inline ExchangeResult QuietCycle(std::uint16_t port, const SendBuffer& send, ReplyBuffer& reply,
                                 ReportSink& sink, const Text8Codec& codec, int intervalMs = 0,
                                 const ExchangeLimits& limits = {}) {
    ReplyReader reader(codec);
    CycleReport events(reply, sink, intervalMs);
    return ExchangeWithServer({"127.0.0.1", port}, {send.Data(), send.Count()}, limits, reader,
                              events);
}

}  // namespace zdv::test
