#pragma once

#include <string>
#include <string_view>

namespace zdv {

enum class MessageIcon { None, Error };

// What one exchange needs of the window that runs it. The dialog, the command line and tests
// each serve it their own way.
class DialogServices {
  public:
    virtual ~DialogServices() = default;
    // The text of the IP address control, read when the cycle starts.
    virtual std::u16string IpAddressText() = 0;
    // Arms (or re-arms) the one-shot reply display timer.
    virtual void ArmReplyTimer(int delayMs) = 0;
    // A modal message box owned by the window, with an OK button.
    virtual void ShowMessage(std::u16string_view text, std::u16string_view caption,
                             MessageIcon icon) = 0;
    // Quiet-mode output (the debugger output of the original platform).
    virtual void DebugOutput(std::u16string_view text) = 0;
};

}  // namespace zdv
