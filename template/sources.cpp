#include "template/sources.h"

#include <algorithm>

namespace zdv::tmpl {

Needs& Needs::operator|=(const Needs& other) {
    seq = seq || other.seq;
    row = row || other.row;
    now = now || other.now;
    return *this;
}

RequestSources::RequestSources(SourceOptions options)
    : m_options(std::move(options)), m_seq(m_options.seqStart) {
    // In random order each row is still used once: a shuffle, made from the seed.
    if (m_options.data && m_options.order == DataOrder::Random && m_options.end == DataEnd::Stop) {
        m_shuffled.resize(m_options.data->Rows());
        for (std::size_t i = 0; i < m_shuffled.size(); ++i) {
            m_shuffled[i] = static_cast<std::uint32_t>(i);
        }
        Random random = MakeRandom(m_options.seed, ~std::uint64_t{0});
        std::shuffle(m_shuffled.begin(), m_shuffled.end(), random);
    }
}

bool RequestSources::RowsUsedUp() const {
    return m_options.data && m_options.end == DataEnd::Stop &&
           m_row.load(std::memory_order_relaxed) >= m_options.data->Rows();
}

bool RequestSources::Draw(const Needs& needs, RequestDraw& draw) {
    if (needs.row && m_options.data) {
        const std::uint64_t rows = m_options.data->Rows();
        if (m_options.order == DataOrder::Random && m_options.end == DataEnd::Recycle) {
            draw.row = std::uniform_int_distribution<std::uint64_t>(0, rows - 1)(*draw.random);
        } else {
            const std::uint64_t next = m_row.fetch_add(1, std::memory_order_relaxed);
            if (m_options.end == DataEnd::Stop && next >= rows) {
                return false;
            }
            draw.row = m_shuffled.empty() ? next % rows : m_shuffled[next];
        }
        draw.data = m_options.data.get();
    }
    if (needs.seq) {
        draw.seq = m_seq.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace zdv::tmpl
