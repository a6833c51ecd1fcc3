#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zefora {

// "ZEFORA {version} indiriliyor…"
std::string download_status_text(std::string_view version);

// "ZEFORA {version} indiriliyor…  {received MB} / {total MB} MB", each figure
// with exactly one decimal, ties to even, locale-free.
std::string download_progress_text(std::string_view version, std::uint64_t received,
                                   std::uint64_t total);

// received × 100 / total, rounded down; 0 when total is 0. Values that do not
// fit in 32 bits saturate (the window shows anything above 100 as 100).
std::uint32_t download_position(std::uint64_t received, std::uint64_t total);

// `bytes` × 2^-20 with exactly one decimal ("0.2", "1024.0").
std::string megabytes_text(std::uint64_t bytes);

}  // namespace zefora
