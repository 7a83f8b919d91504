#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/expected.h"
#include "capture/capture_reader.h"
#include "compose/text8.h"
#include "exchange/reply_report.h"

namespace zdv::cli {

// How a capture becomes a session: whose traffic, and the fields whose values are masked.
struct CaptureImport {
    capture::ServerFilter filter;
    std::vector<std::string> masks;  // 8-bit field names
};

// The import's settings from the command line's words; why not, for an address that is none.
Expected<CaptureImport, std::string> CaptureImportOf(int port, const std::string& address,
                                                     const std::vector<std::string>& masks);

// One exchange as a line of the stand-in's record (without its line break): the request read as
// the stand-in reads it (never its password: only whether one was given), the reply's code and
// description, or a reply that is no report as it came with no code.
std::string ExchangeLine(const capture::Exchange& x, const std::vector<std::string>& masks,
                         ReplyReader& replies);

// Reads the capture and writes each exchange to `out` as a line of the record, in the order the
// requests ended; the lines are made on worker threads while the capture is read.
Expected<capture::CaptureTally, capture::CaptureError> ImportCapture(const std::string& path,
                                                                     const CaptureImport& how,
                                                                     const Text8Codec& codec,
                                                                     std::ostream& out);

// What was taken and left, each with its frames' numbers, in words.
std::string CaptureTallyText(const capture::CaptureTally& t);

}  // namespace zdv::cli
