#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace zdv {

// Bytes per value buffer in the request; a value may use all but the terminating zero.
inline constexpr std::size_t FIELD_BUFFER_SIZE = 256;
inline constexpr std::size_t MAX_VALUE_BYTES = FIELD_BUFFER_SIZE - 1;
// The base64 form must fit the same buffer: 189 bytes encode to 252 characters, 190 to 256.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 189;
inline constexpr std::size_t CUSTOM_FIELD_COUNT = 5;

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
