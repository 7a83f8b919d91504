#pragma once

#include <algorithm>
#include <vector>

#include "transaction_record_form.h"

namespace zdv::bench {

// The form the composing figures use: every pair filled, 100-character names and values.
inline TransactionRecordForm FullForm() {
    TransactionRecordForm form;
    form.m_strAlarmType = u"ATM_POS Transaction";
    form.m_strPassword = u"correct horse battery staple";
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        form.m_strFieldName[i] = std::u16string(100, static_cast<char16_t>(u'a' + i));
        form.m_strFieldValue[i] = std::u16string(100, static_cast<char16_t>(u'A' + i));
    }
    return form;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace zdv::bench
