#pragma once

namespace zdv::tls {

// Test builds only (ZDV_TLS_FAULT_HOOK): throws inside the module at `point` ("client",
// "server", "connect", "accept", "handshake", "read", "write") when ZDV_TLS_FAIL_INSIDE names it:
// std::bad_alloc, as a failed allocation does, or std::out_of_range for "POINT:at", as a bad
// .at() does. Elsewhere it does nothing, and the shipped module holds no trace of it.
#ifdef ZDV_TLS_FAULT_HOOK
void FailInsideAt(const char* point);
#else
inline void FailInsideAt(const char* /*point*/) {}
#endif

}  // namespace zdv::tls
