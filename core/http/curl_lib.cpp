/*
 * Loads libcurl at run time and fills a table of function pointers through which the HTTP client
 * calls it. The exported function runs the loader under a once-flag and keeps the outcome, so a
 * failure is kept as well and each later call returns that same error without a new attempt. The
 * table is a static object inside the loader, which makes the returned pointer valid for the rest
 * of the program.
 */
#include "core/http/curl_lib.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/i18n.h"

namespace http_client::detail {
namespace {

// Looks one symbol up and stores it in its slot, null when absent. Only the first absent name is
// kept in `missing`, so load() can try the whole list and check once at the end.
template <class Fn>
bool bind(void* handle, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

Result<const CurlLib*> load() {
  static CurlLib lib;
  // RTLD_NOW resolves the library's undefined functions here, so an unresolvable one fails this
  // call rather than a later request. The handle is not closed on success, because the pointers in
  // the table need the library to stay mapped.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error(i18n::translate("could not load libcurl: %{error}", {{"error", why ? why : "libcurl.so.4"}}));
  }
  std::string missing;
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_easy_reset", lib.easy_reset, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bind(handle, "curl_slist_append", lib.slist_append, missing);
  bind(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bind(handle, "curl_multi_init", lib.multi_init, missing);
  bind(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  bind(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  bind(handle, "curl_multi_perform", lib.multi_perform, missing);
  bind(handle, "curl_multi_poll", lib.multi_poll, missing);
  bind(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  bind(handle, "curl_multi_strerror", lib.multi_strerror, missing);
  bind(handle, "curl_url", lib.url, missing);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind(handle, "curl_url_set", lib.url_set, missing);
  bind(handle, "curl_url_get", lib.url_get, missing);
  bind(handle, "curl_free", lib.free, missing);
  if (!missing.empty()) {
    return Error(i18n::translate("could not load libcurl: %{error}", {{"error", missing + " is missing"}}));
  }
  // curl_global_init is not thread-safe; doing it here, under the once-flag,
  // keeps a later easy_init from doing it behind our back on another thread.
  auto global_init = reinterpret_cast<decltype(&curl_global_init)>(dlsym(handle, "curl_global_init"));
  // This symbol is looked up apart from the others: its absence is no failure.
  if (global_init) global_init(CURL_GLOBAL_DEFAULT);
  return &lib;
}

}  // namespace

Result<const CurlLib*> curl_lib() {
  static std::once_flag once;
  static Result<const CurlLib*> loaded = Error("libcurl not loaded");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace http_client::detail
