// core/http/curl_lib.h: libcurl, loaded on first use. The program does not
// link libcurl (it would cost every command's start-up its relocations); the
// HTTP client calls it through this table of the few functions it uses.
// Only the HTTP module's sources include this header.
#pragma once

// The table calls through pointers; curl's macro type checks do not apply.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "core/result.h"

namespace http_client::detail {

struct CurlLib {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The loaded library; loaded once, on the first call, by any thread.
// Failure: "could not load libcurl: <why>".
Result<const CurlLib*> curl_lib();

}  // namespace http_client::detail
