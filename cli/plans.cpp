#include "cli/plans.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/read_file.h"
#include "cli/replay.h"
#include "cli/scenario.h"
#include "compose/protocol.h"
#include "compose/request_xml.h"
#include "net/unique_fd.h"

namespace zdv::cli {
namespace {

// The request file (or standard input) as it is, refused past the server's request limit: a
// request that large could only be refused, and /dev/zero would fill memory.
Expected<std::string, std::string> ReadRequest(const std::string& path) {
    if (path == "-") {
        return ReadBounded(STDIN_FILENO, kMaxRequestBytes, "standard input");
    }
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return Unexpected{"cannot read " + path + ": " + std::strerror(errno)};
    }
    return ReadBounded(file.Get(), kMaxRequestBytes, path);
}

// The one request of a single send or a load: a file's text as it is, or composed.
Expected<std::string, std::string> RequestText(const Options& o, const Text8Codec& codec) {
    if (o.requestFile) {
        auto text = ReadRequest(*o.requestFile);
        if (!text) {
            return Unexpected{"--request: " + text.error()};
        }
        return std::move(*text);
    }
    auto built = BuildRequestXml(o.notification, codec);
    if (!built) {
        return Unexpected{built.error().Message()};
    }
    return std::move(*built);
}

Expected<Plan, std::string> SingleOrLoad(const Options& o, const Text8Codec& codec) {
    auto text = RequestText(o, codec);
    if (!text) {
        return Unexpected{text.error()};
    }
    Plan plan;
    if (o.expectCode) {
        plan.expect.code = std::to_string(*o.expectCode);
    }
    if (!o.LoadMode()) {
        plan.kind = PlanKind::Single;
        plan.sequence.push_back({"", OnTheWire(*text), "", plan.expect, std::nullopt, 0});
        return plan;
    }
    plan.kind = PlanKind::Load;
    plan.wire = OnTheWire(*text);
    plan.concurrency = o.concurrency;
    plan.count = o.count;
    plan.durationS = o.durationS;
    plan.rate = o.rate;
    plan.intervalMs = o.intervalMs;
    return plan;
}

Expected<Plan, std::string> ScenarioPlan(const Options& o, const Text8Codec& codec) {
    auto scenario = LoadScenario(*o.scenarioFile, codec);
    if (!scenario) {
        return Unexpected{"--scenario " + scenario.error()};
    }
    Plan plan;
    plan.kind = PlanKind::Scenario;
    plan.server = scenario->server;
    plan.port = scenario->port;
    for (const ScenarioStep& step : scenario->steps) {
        PlannedCycle cycle{step.name, "", "", step.expect, std::nullopt, step.pauseMs};
        if (step.request) {
            cycle.wire = OnTheWire(*step.request);
        } else if (auto built = BuildRequestXml(step.notification, codec)) {
            cycle.wire = OnTheWire(*built);
        } else {
            cycle.refused = "no request: " + built.error().Message();
        }
        plan.sequence.push_back(std::move(cycle));
    }
    return plan;
}

Expected<Plan, std::string> ReplayPlan(const Options& o, const Text8Codec& codec) {
    const auto recording = LoadRecording(*o.replayFile, codec);
    if (!recording) {
        return Unexpected{"--replay " + recording.error()};
    }
    const std::string& password = o.notification.password;
    for (const RecordedRequest& r : recording->requests) {
        if (r.passwordGiven && password.empty()) {
            return Unexpected{"--replay: line " + std::to_string(r.line) +
                              " was sent with a password, which the record never keeps: give it "
                              "with --password-env or --password-stdin"};
        }
    }
    if (const auto gaps = CheckGaps(*recording, o.speed, o.maxGap); !gaps) {
        return Unexpected{"--replay " + *o.replayFile + ": " + gaps.error()};
    }
    Plan plan;
    plan.kind = PlanKind::Replay;
    plan.notReplayed = recording->withoutNotification;
    const double firstMs = recording->requests.front().atMs;
    for (const RecordedRequest& r : recording->requests) {
        PlannedCycle cycle{"line " + std::to_string(r.line), "", "", std::nullopt, std::nullopt, 0};
        if (o.speed > 0) {
            cycle.atMs = (r.atMs - firstMs) / o.speed;
        }
        if (o.expectRecorded) {
            cycle.expect = Expectation{r.code, std::nullopt, nullptr};
        }
        Notification n = r.notification;
        if (r.passwordGiven) {
            n.password = password;
        }
        if (auto request = BuildRequestXml(n, codec)) {
            cycle.wire = OnTheWire(*request);
        } else {
            cycle.refused = "not sent: " + request.error().Message();
        }
        plan.sequence.push_back(std::move(cycle));
    }
    return plan;
}

}  // namespace

Expected<Plan, std::string> MakePlan(const Options& o, const Text8Codec& codec) {
    if (o.scenarioFile) {
        return ScenarioPlan(o, codec);
    }
    if (o.replayFile) {
        return ReplayPlan(o, codec);
    }
    return SingleOrLoad(o, codec);
}

}  // namespace zdv::cli
