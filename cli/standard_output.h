#pragma once

#include <array>
#include <streambuf>
#include <string>

namespace zdv::cli {

// Standard output for as long as this lives: std::cout writes through it, straight to the
// descriptor. A reader that has gone (EPIPE) ends it quietly, the rest of the run and its files
// go on; any other failed write loses it, and Finish says so.
class StandardOutput final : public std::streambuf {
  public:
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // The run's exit status, or kExitOutputLost (said on standard error) when what it wrote to
    // standard output was lost.
    int Finish(int status);

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    enum class State { Open, ReaderGone, Lost };
    bool Drain();

    std::array<char, 1 << 16> m_buffer{};
    std::streambuf* m_previous = nullptr;
    State m_state = State::Open;
    std::string m_why;  // why it was lost
};

}  // namespace zdv::cli
