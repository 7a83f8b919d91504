#include "tls/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace zdv::tls {
namespace {

// Found by the programs' run path: the build tree's module directory, or the package's own.
constexpr const char* kModule = "libzdv-tls.so";

struct Loaded {
    const Provider* provider = nullptr;
    std::string error;
};

// The directories the dynamic linker searches for the object that holds this code (a program,
// or the Python module), its run path among them. A sanitizer's dlopen calls the real one from
// its own library, whose run path is not ours: the module is then looked for here by full path.
std::vector<std::string> OwnSearchPath() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&OwnSearchPath), &self) == 0) {
        return {};
    }
    void* object = self.dli_fname ? dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD) : nullptr;
    if (object == nullptr) {
        object = dlopen(nullptr, RTLD_NOW);  // the program itself
    }
    Dl_serinfo size{};
    if (object == nullptr || dlinfo(object, RTLD_DI_SERINFOSIZE, &size) != 0) {
        return {};
    }
    const std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(
        static_cast<Dl_serinfo*>(std::malloc(size.dls_size)), &std::free);
    if (!info || dlinfo(object, RTLD_DI_SERINFOSIZE, info.get()) != 0 ||
        dlinfo(object, RTLD_DI_SERINFO, info.get()) != 0) {
        return {};
    }
    std::vector<std::string> dirs;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
    return dirs;
}

void* Open() {
    if (void* handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL)) {
        return handle;
    }
    for (const std::string& dir : OwnSearchPath()) {
        if (void* handle = dlopen((dir + "/" + kModule).c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
    }
    return nullptr;
}

Loaded Load() {
    void* handle = Open();
    if (handle == nullptr) {
        return {nullptr, std::string("TLS is not available: ") + kModule +
                             " is not in the programs' library path"};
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
