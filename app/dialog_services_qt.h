#pragma once

#include "compose/text8.h"
#include "exchange/dialog_services.h"

class CzdvATMPOSAlarmTestDlg;

// The dialog's side of an exchange. Callable from the repeat worker too: the timer is armed
// through the dialog's event loop, and quiet texts go to standard error.
class DialogServicesQt final : public zdv::DialogServices {
  public:
    DialogServicesQt(CzdvATMPOSAlarmTestDlg& dialog, const zdv::Text8Codec& codec)
        : m_dialog(dialog), m_codec(codec) {}

    std::u16string IpAddressText() override;
    void ArmReplyTimer(int delayMs) override;
    void ShowMessage(std::u16string_view text, std::u16string_view caption,
                     zdv::MessageIcon icon) override;
    void DebugOutput(std::u16string_view text) override;

  private:
    CzdvATMPOSAlarmTestDlg& m_dialog;
    const zdv::Text8Codec& m_codec;
};
