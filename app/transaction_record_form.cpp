/*
 * Copies the dialog's UTF-16 account, alarm and custom field values into the 8-bit notification.
 */
#include "app/transaction_record_form.h"

namespace zdv {

Notification ToNotification(const TransactionRecordForm& form, const Text8Codec& codec) {
    Notification n;
    n.userName = codec.ToText8(form.m_strUserName);
    n.password = codec.ToText8(form.m_strPassword);
    n.alarmType = codec.ToText8(form.m_strAlarmType);
    n.moduleName = codec.ToText8(form.m_strModuleName);
    // Blank slots are pushed as well, so the fields keep the order of the form's slots.
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        n.fields.push_back(
            {codec.ToText8(form.m_strFieldName[i]), codec.ToText8(form.m_strFieldValue[i])});
    }
    return n;
}

}  // namespace zdv
