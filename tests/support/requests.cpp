#include "tests/support/requests.h"

#include "compose/request_xml.h"

namespace zdv::test {

std::string ComposedRequest() {
    TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";
    return *BuildRequestXml(form, Text8Codec("UTF-8")).text;
}

TransactionRecordForm FullForm() {
    TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";
    form.m_strPassword = u"correct horse battery staple";
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        form.m_strFieldName[i] = std::u16string(100, static_cast<char16_t>(u'a' + i));
        form.m_strFieldValue[i] = std::u16string(100, static_cast<char16_t>(u'A' + i));
    }
    return form;
}

}  // namespace zdv::test
