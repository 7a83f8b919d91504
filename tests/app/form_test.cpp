/*
 * Pins the values a default-constructed form starts with, without any window; port, user name,
 * module name and interval are the same ones the dialog test expects to see in a fresh dialog.
 */
#include <gtest/gtest.h>

#include "app/transaction_record_form.h"

namespace zdv {
namespace {

TEST(TransactionRecordForm, FreshFormHoldsTheStartValues) {
    const TransactionRecordForm form;
    EXPECT_EQ(form.m_strServerIp, u"");
    EXPECT_EQ(form.m_nPort, 5500);
    EXPECT_EQ(form.m_strUserName, u"<username>");
    EXPECT_EQ(form.m_strPassword, u"");
    EXPECT_EQ(form.m_strAlarmType, u"");
    EXPECT_EQ(form.m_strModuleName, u"ATM01");
    for (std::size_t i = 0; i < CUSTOM_FIELD_COUNT; ++i) {
        EXPECT_EQ(form.m_strFieldName[i], u"") << i;
        EXPECT_EQ(form.m_strFieldValue[i], u"") << i;
    }
    EXPECT_EQ(form.m_bSendMultiple, 0);
    EXPECT_EQ(form.m_nIntervalMs, 1000);
}

}  // namespace
}  // namespace zdv
