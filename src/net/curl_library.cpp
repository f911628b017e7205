/*
 * Turns the library into a table of function pointers at run time: load() opens it, looks up each
 * symbol by name and then initialises it. curl_library() runs load() once under a once_flag and
 * afterwards gives callers either a pointer to the same static table or a copy of the same error
 * text. The table is written only inside that one call, so readers take no lock.
 */
#include "src/net/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace velto::net {
namespace {

// The soname of the libcurl whose header this was built against.
constexpr const char* k_soname = "libcurl.so.4";

// Fn comes from the pointer passed in, so each field's declared type has to match the library's
// function: dlsym returns an untyped address.
template <class Fn>
bool resolve(void* handle, const char* symbol, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, symbol));
  return fn != nullptr;
}

struct Loaded {
  CurlLibrary library{};
  std::optional<std::string> error;
};

Loaded load() {
  Loaded loaded;
  // RTLD_NOW makes an unresolvable dependency fail here, where it can be reported, and not at a
  // later call.
  void* handle = ::dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = std::string{"the HTTP library could not be loaded: "} + (why ? why : k_soname);
    return loaded;
  }
  CurlLibrary& lib = loaded.library;
  CURLcode (*global_init)(long) = nullptr;
  // The chain stops at the first missing symbol and leaves later fields null; the error set below
  // keeps such a table from callers.
  const bool all =
      resolve(handle, "curl_global_init", global_init) && resolve(handle, "curl_easy_init", lib.easy_init) &&
      resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
      resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
      resolve(handle, "curl_easy_perform", lib.easy_perform) &&
      resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
      resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
      resolve(handle, "curl_slist_append", lib.slist_append) &&
      resolve(handle, "curl_slist_free_all", lib.slist_free_all) && resolve(handle, "curl_url", lib.url) &&
      resolve(handle, "curl_url_cleanup", lib.url_cleanup) && resolve(handle, "curl_url_set", lib.url_set) &&
      resolve(handle, "curl_url_get", lib.url_get) && resolve(handle, "curl_free", lib.free);
  if (!all) {
    loaded.error = std::string{"the HTTP library "} + k_soname + " lacks a function Velto needs";
    return loaded;
  }
  // Never unloaded: its global state lives as long as the process.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    loaded.error = "the HTTP library could not be initialised";
  return loaded;
}

}  // namespace

host::base::Result<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (loaded.error) return *loaded.error;
  return &loaded.library;
}

}  // namespace velto::net
