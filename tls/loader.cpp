#include "tls/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace zdv::tls {
namespace {

constexpr const char* kModule = "libzdv-tls.so";

struct Loaded {
    const Provider* provider = nullptr;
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

// By name first, so that LD_LIBRARY_PATH can point elsewhere; then by full path, where it was
// built or installed. No run path is searched: the programs carry none.
std::vector<std::string> Candidates() {
    std::vector<std::string> paths{kModule};
#ifdef ZDV_TLS_MODULE_BUILT
    if (auto built = BuiltModule()) {
        paths.push_back(std::move(*built));
    }
#endif
    paths.emplace_back(ZDV_TLS_MODULE_INSTALLED);
    return paths;
}

Loaded Load() {
    void* handle = nullptr;
    std::string why;  // the last place's, the installed one
    for (const std::string& path : Candidates()) {
        if ((handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) {
            break;
        }
        const char* error = dlerror();
        why = error != nullptr ? error : path;
    }
    if (handle == nullptr) {
        return {nullptr, "TLS is not available: " + why};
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
