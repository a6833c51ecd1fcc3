#pragma once

// Drives the real minisign command-line tool (path ZEFORA_MINISIGN_TOOL) in a
// temporary folder. POSIX only: on Windows the functions are not built.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zefora::test {

// What a finished child process left: its exit code (-1 when it was killed
// at its deadline or ended by a signal) and its standard output and error.
struct ProgramResult {
  int exit_code = -1;
  std::string output;
};

// Runs `program` with `arguments`, standard input from /dev/null, and kills
// it when it is still running after `deadline`. Fails only when it could not
// be started.
std::expected<ProgramResult, std::string> run_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds deadline = std::chrono::seconds(60));

struct MinisignKeyFiles {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  std::string public_key_text;
};

// A fresh temporary folder for keys, files and signatures, removed with
// everything in it when the workspace is destroyed. Move-only.
class MinisignWorkspace {
 public:
  static std::expected<MinisignWorkspace, std::string> create();

  MinisignWorkspace(MinisignWorkspace&& other) noexcept;
  MinisignWorkspace& operator=(MinisignWorkspace&&) = delete;
  MinisignWorkspace(const MinisignWorkspace&) = delete;
  MinisignWorkspace& operator=(const MinisignWorkspace&) = delete;
  ~MinisignWorkspace();

  const std::filesystem::path& folder() const { return folder_; }

  // `minisign -G -W` into NAME.pub and NAME.key; no password.
  std::expected<MinisignKeyFiles, std::string> make_key_pair(std::string_view name) const;

  // Writes `bytes` to the file NAME in the folder.
  std::expected<std::filesystem::path, std::string> write_file(
      std::string_view name, std::span<const std::uint8_t> bytes) const;

  // `minisign -S` of `file` (prehashed, or `-l` legacy) with the trusted
  // comment; gives the text of the .minisig file it wrote beside `file`.
  // The tool writes a comment of its own in place of an empty one.
  std::expected<std::string, std::string> sign_file(const MinisignKeyFiles& key,
                                                    const std::filesystem::path& file,
                                                    std::string_view trusted_comment,
                                                    bool legacy = false) const;

  // `minisign -V` of `file` against the signature text; true when the tool
  // accepts it.
  std::expected<bool, std::string> tool_accepts(const std::filesystem::path& public_key_file,
                                                const std::filesystem::path& file,
                                                std::string_view signature_text) const;

 private:
  explicit MinisignWorkspace(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder_;
};

}  // namespace zefora::test
