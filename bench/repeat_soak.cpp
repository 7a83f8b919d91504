// Soak: 10,000 repeat cycles at 1 ms against the stand-in server on loopback. Open descriptors
// and resident memory must not grow between the first thousand cycles and the end.
#include <dirent.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "net/clock.h"
#include "repeat/repeat_worker.h"
#include "tests/support/recording_sink.h"
#include "tests/support/standin.h"

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory itself
}

// rfind with position 0 matches only at the start of the line. stol skips the blanks and stops at
// the unit, so "VmRSS:   5120 kB" gives 5120; -1 means no such line was found.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main() {
    constexpr int kCycles = 10000;
    const zdv::Text8Codec codec("UTF-8");
    const zdv::test::StandIn standIn(zdv::server::FaultMode::None, 0, 0, 2);

    zdv::RepeatInputs in;
    in.sendBuffer.Rebuild(
        "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth><UserName>u"
        "</UserName><UserPassword></UserPassword></NAuth><NType>t</NType><DataStandard>"
        "<ZDVModuleName>m</ZDVModuleName></DataStandard><DataCustom/></NData>");
    in.port = standIn.Port();
    in.intervalMs = 1;
    in.address = "127.0.0.1";

    zdv::test::CountingSink counter;
    zdv::ReplyBuffer reply;
    // Declared after the codec, the sink and the reply buffer it is given, so it is destroyed
    // before them.
    zdv::RepeatWorker worker(reply, counter, codec);
    const auto started = zdv::Clock::now();
    worker.Start(std::move(in));
    // The first sample waits for 1000 cycles so that what the early cycles allocate once counts as
    // the baseline, not as growth. Exit code 3 tells a wait that ran out from a failed check,
    // which gives 1.
    if (!counter.WaitFor(1000, std::chrono::seconds(120)))
        return 3;
    const int fdsEarly = OpenDescriptors();
    const long rssEarly = ResidentKiB();
    if (!counter.WaitFor(kCycles, std::chrono::seconds(120)))
        return 3;
    // Sampled before Shutdown, while the worker is still set up as it was for the first sample;
    // afterwards its resources could be gone and hide growth.
    const int fdsLate = OpenDescriptors();
    const long rssLate = ResidentKiB();
    worker.Shutdown();
    const double seconds = std::chrono::duration<double>(zdv::Clock::now() - started).count();

    std::printf("cycles: %d in %.1f s, failures: %d\n", kCycles, seconds, counter.Failures());
    std::printf("open descriptors after 1000: %d, at the end: %d\n", fdsEarly, fdsLate);
    std::printf("resident memory after 1000: %ld KiB, at the end: %ld KiB\n", rssEarly, rssLate);
    // Descriptors may not rise at all, while memory has 1 MiB of slack: from 5000 KiB, 6023 passes
    // and 6024 fails. The time limit covers the whole run, so it is tighter than the two waits,
    // which allow 120 seconds each.
    const bool ok = fdsLate <= fdsEarly && rssLate - rssEarly < 1024 && counter.Failures() == 0 &&
                    seconds < 120;
    std::printf("%s\n", ok ? "soak: no growth" : "soak: FAILED");
    return ok ? 0 : 1;
}
