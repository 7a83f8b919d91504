#include "cli/session_lines.h"

#include <algorithm>
#include <utility>

#include "cli/capture_session.h"
#include "cli/reply_memo.h"

namespace zdv::cli {
namespace {

constexpr std::size_t kBatch = 512;
// The most room a kept buffer keeps.
constexpr std::size_t kMostKept = std::size_t{64} * 1024;
// Batches made or waiting: enough to keep every worker busy while one is written.
std::size_t MostInFlight(std::size_t workers) {
    return 2 * workers + 2;
}

}  // namespace

SessionLines::SessionLines(const std::vector<std::string>& masks, std::string encoding,
                           std::ostream& out)
    : m_masks(masks),
      m_encoding(std::move(encoding)),
      m_out(out),
      m_filling(std::make_unique<Batch>()) {
    // The reading thread keeps one processor; three workers more keep pace with it.
    const unsigned processors = std::max(2U, std::thread::hardware_concurrency());
    const unsigned workers = std::min(3U, processors - 1);
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { Work(); });
    }
}

SessionLines::~SessionLines() {
    Finish();
}

// The exchange's bytes trade places with those of an exchange written before, whose buffers the
// reader fills next.
void SessionLines::Add(capture::Exchange&& x) {
    Batch& b = *m_filling;
    if (b.used < b.exchanges.size()) {
        std::swap(b.exchanges[b.used], x);
    } else {
        b.exchanges.push_back(std::move(x));
    }
    if (++b.used == kBatch) {
        Send();
    }
}

// A batch written, made ready to fill again; a buffer grown by a long request or reply is let go,
// so that what is kept stays that of ordinary exchanges.
void SessionLines::Recycle(Batch& b) {
    const auto trim = [](std::string& s, std::size_t most = kMostKept) {
        if (s.capacity() > most) {
            std::string().swap(s);
        }
    };
    for (capture::Exchange& x : b.exchanges) {
        trim(x.request);
        trim(x.reply);
    }
    b.used = 0;
    b.lines.clear();
    trim(b.lines, kBatch * kMostKept);
    b.taken = b.done = false;
}

void SessionLines::Send() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this, &lock] {
        WriteDone(lock);
        return m_flight.size() < MostInFlight(m_workers.size());
    });
    std::unique_ptr<Batch> next;
    if (m_spare.empty()) {
        next = std::make_unique<Batch>();
    } else {
        next = std::move(m_spare.back());
        m_spare.pop_back();
    }
    m_flight.push_back(std::exchange(m_filling, std::move(next)));
    m_changed.notify_all();
}

// Writes the batches done at the front, without the lock while writing.
void SessionLines::WriteDone(std::unique_lock<std::mutex>& lock) {
    while (!m_flight.empty() && m_flight.front()->done) {
        std::unique_ptr<Batch> batch = std::move(m_flight.front());
        m_flight.pop_front();
        lock.unlock();
        m_out.write(batch->lines.data(), static_cast<std::streamsize>(batch->lines.size()));
        Recycle(*batch);
        lock.lock();
        m_spare.push_back(std::move(batch));
    }
}

void SessionLines::Work() {
    const Text8Codec codec(m_encoding);
    ReplyMemo replies(codec);
    ExchangeLines lines(m_masks, replies);
    std::unique_lock lock(m_mutex);
    for (;;) {
        Batch* batch = nullptr;
        m_changed.wait(lock, [&] {
            const auto free = std::find_if(m_flight.begin(), m_flight.end(),
                                           [](const auto& b) { return !b->taken; });
            if (free != m_flight.end()) {
                batch = free->get();
                batch->taken = true;
            }
            return batch != nullptr || m_ending;
        });
        if (batch == nullptr) {
            return;
        }
        lock.unlock();
        for (std::size_t i = 0; i < batch->used; ++i) {
            lines.Append(batch->exchanges[i], batch->lines);
            batch->lines += '\n';
        }
        lock.lock();
        batch->done = true;
        m_changed.notify_all();
    }
}

void SessionLines::Finish() {
    if (m_workers.empty()) {
        return;
    }
    if (m_filling->used != 0) {
        Send();
    }
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this, &lock] {
            WriteDone(lock);
            return m_flight.empty();
        });
        m_ending = true;
        m_changed.notify_all();
    }
    for (std::thread& t : m_workers) {
        t.join();
    }
    m_workers.clear();
}

}  // namespace zdv::cli
