#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "compose/protocol.h"

namespace zdv {

// The operator's values, as the dialog holds them; composing takes them as one record.
struct TransactionRecordForm {
    std::u16string m_strServerIp;
    int m_nPort = 5500;
    std::u16string m_strUserName = u"<username>";
    std::u16string m_strPassword;
    std::u16string m_strAlarmType;
    std::u16string m_strModuleName = u"ATM01";
    std::array<std::u16string, CUSTOM_FIELD_COUNT> m_strFieldName;
    std::array<std::u16string, CUSTOM_FIELD_COUNT> m_strFieldValue;
    int m_bSendMultiple = 0;
    int m_nIntervalMs = 1000;
};

}  // namespace zdv
