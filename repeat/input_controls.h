#pragma once

#include <array>

namespace zdv {

// The controls that the repeat mode locks while it runs (the dialog's object names). The Stop
// button follows the opposite way; the interval label, both text boxes and Close stay as they are.
inline constexpr std::array<const char*, 20> kRepeatLockedControls = {
    "IDC_SERVER_IP",     "IDC_PORT",         "IDC_USERNAME",     "IDC_PASSWORD",
    "IDC_MODULE_NAME",   "IDC_ALARM_TYPE",   "IDC_FIELD1_NAME",  "IDC_FIELD2_NAME",
    "IDC_FIELD3_NAME",   "IDC_FIELD4_NAME",  "IDC_FIELD5_NAME",  "IDC_FIELD1_VALUE",
    "IDC_FIELD2_VALUE",  "IDC_FIELD3_VALUE", "IDC_FIELD4_VALUE", "IDC_FIELD5_VALUE",
    "IDC_SEND_MULTIPLE", "IDC_INTERVAL",     "IDC_CREATE_XML",   "IDOK",
};
inline constexpr const char* kStopControl = "IDC_STOP";

}  // namespace zdv
