// Soak: 10,000 repeat cycles at 1 ms against the stand-in server on loopback. Open descriptors
// and resident memory must not grow between the first thousand cycles and the end.
#include <dirent.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "bench_standin.h"
#include "repeat_worker.h"

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory itself
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

class Counter : public zdv::DialogServices {
  public:
    std::u16string IpAddressText() override { return u"127.0.0.1"; }
    void ArmReplyTimer(int) override {}
    void ShowMessage(std::u16string_view, std::u16string_view, zdv::MessageIcon) override {}
    void DebugOutput(std::u16string_view text) override {
        const std::lock_guard lock(m_mutex);
        ++m_count;
        if (text.find(u"Return Code: 0") == std::u16string_view::npos)
            ++m_failures;
        m_cv.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_count >= n; });
    }
    int Failures() {
        const std::lock_guard lock(m_mutex);
        return m_failures;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
    int m_failures = 0;
};

}  // namespace

int main() {
    constexpr int kCycles = 10000;
    const zdv::Text8Codec codec("UTF-8");
    const zdv::bench::StandIn standIn(2);

    zdv::RepeatInputs in;
    in.sendBuffer.Rebuild(
        "<NData><NRequestType>zdvATMPOSNotificationRealTime</NRequestType><NAuth><UserName>u"
        "</UserName><UserPassword></UserPassword></NAuth><NType>t</NType><DataStandard>"
        "<ZDVModuleName>m</ZDVModuleName></DataStandard><DataCustom/></NData>");
    in.port = standIn.server->Port();
    in.intervalMs = 1;
    in.ipAddressText = u"127.0.0.1";

    Counter counter;
    zdv::ReplyBuffer reply;
    zdv::RepeatWorker worker(reply, counter, codec);
    const auto started = zdv::Clock::now();
    worker.Start(std::move(in));
    if (!counter.WaitFor(1000))
        return 3;
    const int fdsEarly = OpenDescriptors();
    const long rssEarly = ResidentKiB();
    if (!counter.WaitFor(kCycles))
        return 3;
    const int fdsLate = OpenDescriptors();
    const long rssLate = ResidentKiB();
    worker.Shutdown();
    const double seconds = std::chrono::duration<double>(zdv::Clock::now() - started).count();

    std::printf("cycles: %d in %.1f s, failures: %d\n", kCycles, seconds, counter.Failures());
    std::printf("open descriptors after 1000: %d, at the end: %d\n", fdsEarly, fdsLate);
    std::printf("resident memory after 1000: %ld KiB, at the end: %ld KiB\n", rssEarly, rssLate);
    const bool ok = fdsLate <= fdsEarly && rssLate - rssEarly < 1024 && counter.Failures() == 0 &&
                    seconds < 120;
    std::printf("%s\n", ok ? "soak: no growth" : "soak: FAILED");
    return ok ? 0 : 1;
}
