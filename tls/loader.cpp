#include "tls/loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tls/module.h"
#include "tls/module_provider.h"

namespace zdv::tls {
namespace {

constexpr const char* kModule = "libzdv-tls.so";
constexpr const char* kNotAvailable = "TLS is not available: ";

struct Loaded {
    std::unique_ptr<Provider> provider;
    std::string error;
};

#ifdef ZDV_TLS_MODULE_BUILT
std::optional<std::string> RealPath(const char* path) {
    char resolved[PATH_MAX];
    if (path == nullptr || realpath(path, resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

// The file of the program, or of the shared object (the Python module), that holds this code.
std::optional<std::string> OwnFile() {
    Dl_info self{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&OwnFile), &self, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return std::nullopt;
    }
    // The program itself has no name of its own in the linker's list; the kernel knows its file.
    return RealPath(map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe");
}

// The module built beside the code, for a program or test run from the build tree only: an
// installed program never looks into a tree it was built in.
std::optional<std::string> BuiltModule() {
    const auto own = OwnFile();
    const auto tree = RealPath(ZDV_BUILD_TREE);
    if (!own || !tree || !own->starts_with(*tree + "/")) {
        return std::nullopt;
    }
    return std::string(ZDV_TLS_MODULE_BUILT);
}
#endif

// The places this build knows, the build tree's (from the tree only) before the installed one.
std::vector<std::string> KnownPaths() {
    std::vector<std::string> paths;
#ifdef ZDV_TLS_MODULE_BUILT
    if (auto built = BuiltModule()) {
        paths.push_back(std::move(*built));
    }
#endif
    paths.emplace_back(ZDV_TLS_MODULE_INSTALLED);
    return paths;
}

// The file a name search opened.
std::string FileOf(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return kModule;
    }
    return map->l_name;
}

std::string DlError(const std::string& fallback) {
    const char* error = dlerror();
    return error != nullptr ? error : fallback;
}

// The module's table, if `handle` (opened from `path`) holds one of this program's interface.
Loaded Check(void* handle, const std::string& path) {
    auto* entry = reinterpret_cast<zdv_tls_entry_fn>(dlsym(handle, ZDV_TLS_ENTRY));
    const zdv_tls_module* module = entry != nullptr ? entry() : nullptr;
    std::string refused;
    if (module == nullptr) {
        refused = path + " is not a TLS module of this program (it has no " + ZDV_TLS_ENTRY + ")";
    } else if (module->version != ZDV_TLS_INTERFACE_VERSION ||
               module->size != sizeof(zdv_tls_module)) {
        refused = path + " is a TLS module of interface version " +
                  std::to_string(module->version) + "; this program speaks version " +
                  std::to_string(ZDV_TLS_INTERFACE_VERSION);
    }
    if (!refused.empty()) {
        dlclose(handle);
        return {nullptr, kNotAvailable + refused};
    }
    // Never unloaded: contexts made from it live as long as the program.
    return {ProviderOver(*module), {}};
}

// The first known place that holds a file decides; without one, a name search (LD_LIBRARY_PATH)
// may find the module, checked the same way. No run path is searched: the programs carry none.
Loaded Load() {
    for (const std::string& path : KnownPaths()) {
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return {nullptr, kNotAvailable + DlError(path)};
        }
        return Check(handle, path);
    }
    void* handle = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return {nullptr, std::string(kNotAvailable) + "no module at " + ZDV_TLS_MODULE_INSTALLED +
                             ", nor by name (" + DlError(kModule) + ")"};
    }
    return Check(handle, FileOf(handle));
}

}  // namespace

Expected<const Provider*, std::string> LoadProvider() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (!loaded.provider) {
        return Unexpected{loaded.error};
    }
    return static_cast<const Provider*>(loaded.provider.get());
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
