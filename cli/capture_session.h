#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "capture/capture_reader.h"
#include "cli/json_line.h"
#include "compose/notification.h"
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

// Exchanges as lines of the stand-in's record (without their line breaks): the request read as
// the stand-in reads it (never its password: only whether one was given), the reply's code and
// description, or a reply that is no report as it came with no code. One a thread: it keeps
// the room of what it wrote, and the text of the second last written.
class ExchangeLines {
  public:
    ExchangeLines(const std::vector<std::string>& masks, ReplyReader& replies);
    ExchangeLines(const ExchangeLines&) = delete;
    ExchangeLines& operator=(const ExchangeLines&) = delete;

    // Appends the exchange's line to `out`.
    void Append(const capture::Exchange& x, std::string& out);

  private:
    bool Masked(const std::string& name) const;
    std::string_view Time(double ms);
    std::string_view Utf8(std::string_view text8);
    void Notified(const Notification& n, bool passwordGiven);

    const std::vector<std::string>& m_masks;
    ReplyReader& m_replies;
    std::string m_line;
    JsonLine m_json;
    std::string m_time, m_utf8;
    std::int64_t m_second = -1;  // none yet
    std::vector<std::string> m_maskedNames;
};

// One exchange's line.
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
