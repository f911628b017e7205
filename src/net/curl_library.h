// libcurl, loaded when the first HTTP request is made rather than with the program. Every start of Velto (the
// window, and each run of the CLI, the git credential helper or askpass) would otherwise load it and the
// eighteen libraries it pulls in, and resolve their symbols, before main() runs: about as long as the window
// takes to open its display. Only the sign-ins and the updater speak HTTP.
//
// Any thread. The library is loaded once and never unloaded; curl_global_init runs once, right after the
// load.
#pragma once

#include <curl/curl.h>

#include <string>

#include "host/base/result.h"

namespace velto::net {

// The functions of libcurl that Velto calls, under their own names without the `curl_` prefix.
struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

// The loaded library, or why it could not be loaded (the same answer for the life of the process).
host::base::Result<const CurlLibrary*, std::string> curl_library();

}  // namespace velto::net
