#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "template/data_file.h"
#include "template/draw.h"

namespace zdv::tmpl {

enum class DataOrder { Sequential, Random };
enum class DataEnd {
    Recycle,  // after the last row, the first again
    Stop,     // each row once across the run; the run ends when they are used up
};

// What a request's draw needs: only what its placeholders use is drawn, so a request without
// {{seq}} takes no number.
struct Needs {
    bool seq = false;
    bool row = false;
    bool now = false;
    Needs& operator|=(const Needs& other);
};

struct SourceOptions {
    std::uint64_t seqStart = 1;
    std::uint64_t seed = 0;
    std::shared_ptr<const DataFile> data;
    DataOrder order = DataOrder::Sequential;
    DataEnd end = DataEnd::Recycle;
};

// What every virtual user of a run draws from: the sequence numbers and the data file's rows,
// each handed out once across all connections.
class RequestSources {
  public:
    explicit RequestSources(SourceOptions options);

    std::uint64_t Seed() const { return m_options.seed; }
    // With DataEnd::Stop: every row has been handed out, so the run ended there.
    bool RowsUsedUp() const;
    // This request's number and row as `needs` asks (its time is the caller's); false when the
    // rows are used up and the run ends.
    bool Draw(const Needs& needs, RequestDraw& draw);

  private:
    const SourceOptions m_options;
    std::atomic<std::uint64_t> m_seq;
    std::atomic<std::uint64_t> m_row{0};
    std::vector<std::uint32_t> m_shuffled;  // random order, each row once
};

}  // namespace zdv::tmpl
