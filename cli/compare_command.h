#pragma once

namespace zdv::cli {

// `zdv-notify compare BASELINE CANDIDATE`: two runs kept by --save, compared without sending
// anything; its exit status as a load's comparison gives it.
int RunCompare(int argc, char** argv);

}  // namespace zdv::cli
