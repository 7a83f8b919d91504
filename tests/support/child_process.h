#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zdv::test {

// A program started with its standard output and error on pipes; killed if still running when
// the object goes.
class ChildProcess {
  public:
    // `fileSizeLimit`: the most bytes the program may write to any file (RLIMIT_FSIZE).
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& stdinText = "",
                 std::optional<std::uint64_t> fileSizeLimit = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until it holds `text` or the time runs out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // The same for standard error.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
    void Signal(int sig) const;
    // Stops reading its standard output, as a reader that exits does (`head -n 2`).
    void CloseOutput();
    // Waits for the exit (at most `limit`) and collects the rest of both outputs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

  private:
    void Drain(int timeoutMs);
    bool WaitFor(const std::string& stream, const std::string& text,
                 std::chrono::milliseconds limit);
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out, m_err;
};

// A program run to its end (bounded by `limit`): its exit status and both outputs.
struct Finished {
    std::optional<int> exit;
    std::string out, err;
};
Finished RunToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::string& stdinText = "",
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// The path of a program built beside the tests, from the environment CTest sets.
std::string ProgramPath(const char* variable);

}  // namespace zdv::test
