#include "cli/verdict.h"

namespace zdv::cli {

Exit RunExit(const Plan& plan, const RunResult& run) {
    if (plan.kind == PlanKind::Single) {
        const ItemResult& item = run.items.at(0);
        if (item.result.report && !item.met) {
            return kExitUnexpectedCode;
        }
        return Describe(item.result.outcome).exit;
    }
    if (run.summary.interrupted) {
        return kExitInterrupted;
    }
    if (!plan.Sequential()) {
        return run.summary.failures == 0 ? kExitReported : kExitLoadFailures;
    }
    for (const ItemResult& item : run.items) {
        if (!item.met && (item.planned->expect || !item.sent)) {
            return kExitUnexpectedCode;
        }
    }
    return kExitReported;
}

}  // namespace zdv::cli
