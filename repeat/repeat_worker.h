#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "compose/protocol.h"
#include "compose/text8.h"
#include "exchange/buffers.h"
#include "report/reply_buffer.h"
#include "report/cycle_report.h"
#include "net/wake_signal.h"
#include "repeat/pacer.h"

namespace zdv {

// What one run repeats. The worker keeps its own copy, taken at start, so nothing the dialog does
// after Stop (a new Send, Create XML, the check box) can change or free what it still reads.
struct RepeatInputs {
    SendBuffer sendBuffer;
    int port = kDefaultPort;
    int intervalMs = kDefaultIntervalMs;
    std::string address;  // the address box's text, 8-bit
};

// Runs quiet exchanges one after another, pausing m_nIntervalMs after each, until Stop. At most
// one worker runs at a time.
class RepeatWorker {
  public:
    // `sink` must be callable from the worker thread (the timer arming is posted to the window's
    // thread by its owner) and take every report as a debug line; it must outlive this object, as
    // must `pacer`, when given (else the pauses are in real time).
    RepeatWorker(ReplyBuffer& replyBuffer, ReportSink& sink, const Text8Codec& codec,
                 Pacer* pacer = nullptr);
    ~RepeatWorker();
    RepeatWorker(const RepeatWorker&) = delete;
    RepeatWorker& operator=(const RepeatWorker&) = delete;

    // Starts a run. A previous run that is still finishing after Stop is cut short and joined
    // first, so it never runs beside the new one.
    void Start(RepeatInputs inputs);
    // Asks the run to end after its current cycle and pause; does not wait.
    void RequestStop();
    // Ends the run at once, whatever it is waiting on, and joins it.
    void Shutdown();
    bool Running() const;

  private:
    struct Run;
    void Body(Run& run);

    ReplyBuffer& m_replyBuffer;
    ReportSink& m_sink;
    const Text8Codec& m_codec;
    RealTimePacer m_realTime;
    Pacer& m_pacer;
    std::unique_ptr<Run> m_run;
};

}  // namespace zdv
