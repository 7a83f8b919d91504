#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "compose/notification.h"
#include "compose/protocol.h"
#include "compose/text8.h"

namespace zdv {

// An ASCII constant in UTF-16.
inline std::u16string Ascii16(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The operator's values, as the dialog holds them in its UTF-16 controls.
struct TransactionRecordForm {
    std::u16string m_strServerIp;
    int m_nPort = kDefaultPort;
    std::u16string m_strUserName = Ascii16(kDefaultUserName);
    std::u16string m_strPassword;
    std::u16string m_strAlarmType;
    std::u16string m_strModuleName = Ascii16(kDefaultModuleName);
    std::array<std::u16string, CUSTOM_FIELD_COUNT> m_strFieldName;
    std::array<std::u16string, CUSTOM_FIELD_COUNT> m_strFieldValue;
    int m_bSendMultiple = 0;
    int m_nIntervalMs = kDefaultIntervalMs;
};

// The form's values in 8-bit text, every field slot in place: the dialog's one conversion on the
// way to composing.
Notification ToNotification(const TransactionRecordForm& form, const Text8Codec& codec);

}  // namespace zdv
