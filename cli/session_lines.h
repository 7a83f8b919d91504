#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_reader.h"

namespace zdv::cli {

// Turns a capture's exchanges into the session's lines on worker threads while the capture is
// read, and writes them in the order they came: reading the XML of each request and reply costs
// more than reading the frames. At most a few batches are in flight, so memory stays bounded.
class SessionLines {
  public:
    SessionLines(const std::vector<std::string>& masks, std::string encoding, std::ostream& out);
    ~SessionLines();
    SessionLines(const SessionLines&) = delete;
    SessionLines& operator=(const SessionLines&) = delete;

    void Add(capture::Exchange&& x);
    // Every line written; the workers gone.
    void Finish();

  private:
    // A batch's exchanges and lines are used again once it is written: the reading thread's
    // buffers come back to it, none freed on another thread.
    struct Batch {
        std::vector<capture::Exchange> exchanges;
        std::size_t used = 0;
        std::string lines;
        bool taken = false, done = false;
    };

    static void Recycle(Batch& b);
    void Send();
    void WriteDone(std::unique_lock<std::mutex>& lock);
    void Work();

    const std::vector<std::string>& m_masks;
    const std::string m_encoding;
    std::ostream& m_out;
    std::unique_ptr<Batch> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Batch>> m_flight;  // in order; the front written first
    std::vector<std::unique_ptr<Batch>> m_spare;  // written, to fill again
    bool m_ending = false;
    std::vector<std::thread> m_workers;
};

}  // namespace zdv::cli
