#pragma once

namespace zdv::cli {

// `zdv-notify merge FILES...`: the saved runs or interval logs of a run's workers as one run,
// told as a load is (text or JSON, --report, --histogram, --save, --hlog) and judged by
// --threshold; nothing is sent.
int RunMerge(int argc, char** argv);

}  // namespace zdv::cli
