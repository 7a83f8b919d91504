#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "net/unique_fd.h"

namespace zdv::cli {

// A file that an output writes once its run is over, made ready before the run starts, so that a
// place that cannot be written costs no traffic. A regular file (or a new one) is written to a
// temporary file in its folder and put in its place only once whole: a run that fails or is
// stopped midway never leaves it cut or empty, a baseline kept there included; through a symbolic
// link, the file it names is the one replaced. Anything else (/dev/stdout, a FIFO, a device) is
// written directly.
class OutputFile {
  public:
    // `option` names the file in what is said of it ("--save").
    static Expected<OutputFile, std::string> Open(std::string option, std::string path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A temporary file never put in place goes.
    ~OutputFile();

    // Writes `text` whole and puts the file in place; false, said on standard error, when it
    // could not be (the old file, if any, is then as it was).
    bool Write(std::string_view text);

  private:
    OutputFile(std::string option, std::string path, std::string replaced, std::string temporary,
               UniqueFd fd);
    bool Failed(const char* why);

    std::string m_option;
    std::string m_path;
    std::string m_replaced;   // the file the temporary one is put in place of
    std::string m_temporary;  // empty when the target is written directly (or has been put)
    UniqueFd m_fd;
};

// Writes `text` to `path` as OutputFile does; false, said on standard error, when it could not.
bool WriteOutputFile(const char* option, const std::string& path, std::string_view text);

}  // namespace zdv::cli
