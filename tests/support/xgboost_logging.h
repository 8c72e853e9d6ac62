// The tree library's logging level of the calling thread, read and set
// through its C interface as a host of its own would. Looked up at run time
// in the library already loaded, so a test needs no link of its own to it.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorelfxp::testing {

namespace detail {

template <class F>
F xgboost_function(const char* name) {
    void* f = dlsym(RTLD_DEFAULT, name);
    if (f == nullptr) std::abort();
    return reinterpret_cast<F>(f);
}

}  // namespace detail

// -1 when the level cannot be read.
inline int xgboost_verbosity() {
    const auto get = detail::xgboost_function<int (*)(const char**)>("XGBGetGlobalConfig");
    const char* config = nullptr;
    if (get(&config) != 0 || config == nullptr) return -1;
    const char* at = std::strstr(config, "\"verbosity\":");
    int level = -1;
    if (at == nullptr || std::sscanf(at, "\"verbosity\":%d", &level) != 1) return -1;
    return level;
}

inline bool set_xgboost_verbosity(int level) {
    const auto set = detail::xgboost_function<int (*)(const char*)>("XGBSetGlobalConfig");
    char config[32];
    std::snprintf(config, sizeof config, "{\"verbosity\":%d}", level);
    return set(config) == 0;
}

}  // namespace quorelfxp::testing
