#include "tls/loader.h"

#include <dlfcn.h>

#include <mutex>

namespace zdv::tls {
namespace {

// Found by the programs' run path: the build tree's module directory, or the package's own.
constexpr const char* kModule = "libzdv-tls.so";

struct Loaded {
    const Provider* provider = nullptr;
    std::string error;
};

Loaded Load() {
    void* handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return {nullptr, std::string("TLS is not available: ") + (why ? why : kModule)};
    }
    using Entry = const Provider* (*)();
    auto* entry = reinterpret_cast<Entry>(dlsym(handle, "zdv_tls_provider"));
    if (entry == nullptr) {
        return {nullptr, std::string("TLS is not available: ") + kModule + " has no provider"};
    }
    // Never unloaded: contexts made from it live as long as the program.
    return {entry(), {}};
}

}  // namespace

Expected<const Provider*, std::string> LoadProvider() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (loaded.provider == nullptr) {
        return Unexpected{loaded.error};
    }
    return loaded.provider;
}

Expected<Version, std::string> ParseVersion(const std::string& text) {
    if (text == "1.2") {
        return Version::V1_2;
    }
    if (text == "1.3") {
        return Version::V1_3;
    }
    return Unexpected{"a TLS version is 1.2 or 1.3, not " + text};
}

}  // namespace zdv::tls
