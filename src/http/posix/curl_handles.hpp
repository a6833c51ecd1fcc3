#pragma once

// The owners of libcurl's handles, one alias per kind.

#include <curl/curl.h>

#include "common/unique_handle.hpp"

namespace zefora {

struct CurlEasyTraits {
  using Handle = CURL*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { curl_easy_cleanup(handle); }
};

struct CurlMultiTraits {
  using Handle = CURLM*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { curl_multi_cleanup(handle); }
};

struct CurlUrlTraits {
  using Handle = CURLU*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { curl_url_cleanup(handle); }
};

struct CurlHeaderListTraits {
  using Handle = curl_slist*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { curl_slist_free_all(handle); }
};

// A text that libcurl allocated for the caller (curl_url_get's parts).
struct CurlTextTraits {
  using Handle = char*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { curl_free(handle); }
};

using CurlEasy = UniqueHandle<CurlEasyTraits>;
using CurlMulti = UniqueHandle<CurlMultiTraits>;
using CurlUrl = UniqueHandle<CurlUrlTraits>;
using CurlHeaderList = UniqueHandle<CurlHeaderListTraits>;
using CurlText = UniqueHandle<CurlTextTraits>;

}  // namespace zefora
