#pragma once

#include <string>
#include <utility>
#include <vector>

#include "exchange/dialog_services.h"

namespace zdv::cli {

// The command line's side of an exchange: the address from the options, no timer to arm, and the
// quiet-mode texts kept so the caller prints them in order after the raw reply.
class CliServices final : public DialogServices {
  public:
    explicit CliServices(std::u16string ip) : m_ip(std::move(ip)) {}
    std::u16string IpAddressText() override { return m_ip; }
    void ArmReplyTimer(int) override {}
    void ShowMessage(std::u16string_view text, std::u16string_view, MessageIcon) override {
        m_texts.emplace_back(text);
    }
    void DebugOutput(std::u16string_view text) override { m_texts.emplace_back(text); }

    std::vector<std::u16string> Take() { return std::exchange(m_texts, {}); }

  private:
    std::u16string m_ip;
    std::vector<std::u16string> m_texts;
};

}  // namespace zdv::cli
