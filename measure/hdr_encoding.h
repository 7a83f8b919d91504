#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "measure/latency_histogram.h"

namespace zdv {

// A histogram in HdrHistogram's compressed V2 encoding, as base64 text: what an interval log's
// line carries and HdrHistogram's tools decode.
std::string CompressedHistogramText(const LatencyHistogram& h);

// A histogram back from that text; why not, when the text is no such histogram or one of
// another layout (other significant digits or unit). The encoding holds no extremes:
// `maxNs` (an interval line's maximum) bounds the highest value, within its last bucket.
Expected<LatencyHistogram, std::string> HistogramFromCompressedText(std::string_view text,
                                                                    std::uint64_t maxNs);

}  // namespace zdv
