#pragma once

#include <string>

namespace zdv::server {

// Now, in UTC to the millisecond: "2026-12-16T13:08:56.672Z", for the log and the record.
std::string UtcNow();

}  // namespace zdv::server
