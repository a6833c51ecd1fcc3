#pragma once

// The owners of libcurl's handles, one alias per kind.

#include <curl/curl.h>

#include "common/unique_handle.hpp"

namespace zefora {

// A pointer that libcurl hands out and `Free` gives back; what `Free`
// answers (curl_multi_cleanup's code) is of no use when closing.
template <typename T, auto Free>
struct CurlPointerTraits {
  using Handle = T*;
  static constexpr Handle invalid() noexcept { return nullptr; }
  static void close(Handle handle) noexcept { static_cast<void>(Free(handle)); }
};

using CurlEasy = UniqueHandle<CurlPointerTraits<CURL, curl_easy_cleanup>>;
using CurlMulti = UniqueHandle<CurlPointerTraits<CURLM, curl_multi_cleanup>>;
using CurlUrl = UniqueHandle<CurlPointerTraits<CURLU, curl_url_cleanup>>;
using CurlHeaderList = UniqueHandle<CurlPointerTraits<curl_slist, curl_slist_free_all>>;
// A text that libcurl allocated for the caller (curl_url_get's parts).
using CurlText = UniqueHandle<CurlPointerTraits<char, curl_free>>;

}  // namespace zefora
