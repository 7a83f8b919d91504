#pragma once

#include <string>
#include <string_view>

#include <cstddef>

// The notification protocol's vocabulary, shared by the composer, the reply reader and the
// stand-in server.
namespace zdv {

inline constexpr const char* kRequestType = "zdvATMPOSNotificationRealTime";

// The server's port, as the dialog's read-only box shows it and every tool defaults to.
inline constexpr int kDefaultPort = 5500;
// What a fresh form holds, and the one alarm type the dialog offers.
inline constexpr const char* kDefaultUserName = "<username>";
inline constexpr const char* kDefaultModuleName = "ATM01";
inline constexpr const char* kTransactionAlarmType = "ATM_POS Transaction";
// The pause between repeated sends, in milliseconds, until the user changes it.
inline constexpr int kDefaultIntervalMs = 1000;

// Bytes per value buffer in the request; a value may use all but the terminating zero.
inline constexpr std::size_t FIELD_BUFFER_SIZE = 256;
inline constexpr std::size_t MAX_VALUE_BYTES = FIELD_BUFFER_SIZE - 1;
// The base64 form must fit the same buffer: 189 bytes encode to 252 characters, 190 to 256.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 189;
inline constexpr std::size_t CUSTOM_FIELD_COUNT = 5;
// The largest request the stand-in server takes by default, and the most the command line reads
// of a request file.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;
// The most a client reads of a reply: one receive.
inline constexpr std::size_t REPLY_BUFFER_SIZE = 512;

// A request as it goes on the wire: its 8-bit text and one zero byte. The one place that byte is
// added.
inline std::string OnTheWire(std::string_view text8) {
    std::string wire;
    wire.reserve(text8.size() + 1);
    wire.append(text8);
    wire += '\0';
    return wire;
}

namespace element {
// The request, in document order.
inline constexpr const char* kData = "NData";
inline constexpr const char* kRequestType = "NRequestType";
inline constexpr const char* kAuth = "NAuth";
inline constexpr const char* kUserName = "UserName";
inline constexpr const char* kUserPassword = "UserPassword";
inline constexpr const char* kType = "NType";
inline constexpr const char* kDataStandard = "DataStandard";
inline constexpr const char* kModuleName = "ZDVModuleName";
inline constexpr const char* kDataCustom = "DataCustom";
inline constexpr const char* kParam = "DParam";
inline constexpr const char* kParamName = "ParamName";
inline constexpr const char* kParamValue = "ParamVal";
// The reply; its root's name is not read (the stand-in server writes kResponse).
inline constexpr const char* kResponse = "NResponse";
inline constexpr const char* kResponseStandard = "ResponseStandard";
inline constexpr const char* kCode = "RCode";
inline constexpr const char* kDescription = "RDescription";
}  // namespace element

}  // namespace zdv
