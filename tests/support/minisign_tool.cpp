/*
 * Runs a command-line program as a child process and builds minisign key generation, signing and
 * checking on top of it. run_program sends the child's output to a temporary file, polls until the
 * child ends or its time is up, then reads the file back. A MinisignWorkspace owns one temporary
 * folder; its methods hand file paths to the tool and take the result from the files it wrote or
 * from its exit code. A usual run goes from create() through make_key_pair and write_file to
 * sign_file or tool_accepts. Failures travel as text in the unexpected side of std::expected.
 */
#include "support/minisign_tool.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zefora::test {

namespace {

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// A file that cannot be opened reads as an empty string, so callers have to learn of a failed run
// from the exit code first.
std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const ProgramResult& result) {
  return "minisign exited with " + std::to_string(result.exit_code) + ": " + result.output;
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds deadline) {
  std::string output_template =
      (std::filesystem::temp_directory_path() / "zefora-child-XXXXXX").string();
  // mkstemp replaces the X's inside the string itself, so output_template holds the real file name
  // only after this call.
  const int output_fd = mkstemp(output_template.data());
  if (output_fd < 0)
    return std::unexpected(errno_text("mkstemp", errno));
  const std::filesystem::path output_path = output_template;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both streams are duplicates of one open file, so they share a write position and do not
  // overwrite each other. Unlike a pipe, the file does not block a talkative child while the
  // parent only polls for its exit.
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, output_fd);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program.string());
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_storage is complete, because a later insertion could move
  // the strings and leave the pointers dangling.
  for (auto& argument : argv_storage)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output_fd);
  // posix_spawn returns its error number, so the message is made from that value and not from
  // errno.
  if (spawned != 0) {
    std::filesystem::remove(output_path);
    return std::unexpected(errno_text("posix_spawn " + program.string(), spawned));
  }

  // Bounded wait: poll for the exit, kill the child at its deadline.
  int status = 0;
  bool exited = false;
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // With WNOHANG a return of 0 means the child still runs. The deadline is checked after this
    // poll, so even a zero deadline polls once.
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      exited = true;
      break;
    }
    if (waited < 0 && errno != EINTR)
      break;
    if (std::chrono::steady_clock::now() >= give_up) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that it does not stay behind as a zombie. exited remains false,
      // which makes the exit code -1 whatever status holds.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  ProgramResult result;
  result.exit_code = (exited && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  result.output = read_whole_file(output_path);
  std::filesystem::remove(output_path);
  return result;
}

std::expected<MinisignWorkspace, std::string> MinisignWorkspace::create() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zefora-minisign-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(errno_text("mkdtemp", errno));
  return MinisignWorkspace(std::filesystem::path(pattern));
}

MinisignWorkspace::MinisignWorkspace(MinisignWorkspace&& other) noexcept
    : folder_(std::move(other.folder_)) {
  // A moved-from path has no guaranteed value. Clearing it keeps the temporary that create() moves
  // into its result from deleting the folder when it is destroyed.
  other.folder_.clear();
}

MinisignWorkspace::~MinisignWorkspace() {
  if (folder_.empty())
    return;
  // The error_code overload reports a failed removal without throwing, which would end the program
  // inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::expected<MinisignKeyFiles, std::string> MinisignWorkspace::make_key_pair(
    std::string_view name) const {
  MinisignKeyFiles key;
  key.public_key_file = folder_ / (std::string(name) + ".pub");
  key.secret_key_file = folder_ / (std::string(name) + ".key");
  // -f lets a second call with the same name replace the earlier pair instead of being refused.
  const auto ran = run_program(
      ZEFORA_MINISIGN_TOOL,
      {"-G", "-W", "-f", "-p", key.public_key_file.string(), "-s", key.secret_key_file.string()});
  if (!ran)
    return std::unexpected(ran.error());
  if (ran->exit_code != 0)
    return std::unexpected(describe(*ran));
  key.public_key_text = read_whole_file(key.public_key_file);
  return key;
}

std::expected<std::filesystem::path, std::string> MinisignWorkspace::write_file(
    std::string_view name, std::span<const std::uint8_t> bytes) const {
  const auto path = folder_ / std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes and can itself fail, so the stream is tested only
  // afterwards.
  out.close();
  if (!out)
    return std::unexpected("cannot write " + path.string());
  return path;
}

std::expected<std::string, std::string> MinisignWorkspace::sign_file(
    const MinisignKeyFiles& key, const std::filesystem::path& file,
    std::string_view trusted_comment, bool legacy) const {
  // The suffix is appended, not swapped for the extension: setup.exe gives setup.exe.minisig.
  // Signing the same file again writes to the same path.
  const auto signature_file = std::filesystem::path(file.string() + ".minisig");
  std::vector<std::string> arguments = {"-S",
                                        "-s",
                                        key.secret_key_file.string(),
                                        "-m",
                                        file.string(),
                                        "-x",
                                        signature_file.string(),
                                        "-t",
                                        std::string(trusted_comment)};
  if (legacy)
    arguments.push_back("-l");
  const auto ran = run_program(ZEFORA_MINISIGN_TOOL, arguments);
  if (!ran)
    return std::unexpected(ran.error());
  if (ran->exit_code != 0)
    return std::unexpected(describe(*ran));
  return read_whole_file(signature_file);
}

std::expected<bool, std::string> MinisignWorkspace::tool_accepts(
    const std::filesystem::path& public_key_file, const std::filesystem::path& file,
    std::string_view signature_text) const {
  // The name is fixed, so each call overwrites the signature of the last one and calls on one
  // workspace must not overlap.
  const auto signature_file = folder_ / "checked.minisig";
  {
    // The inner block ends the stream's life, and so flushes and closes the file, before the tool
    // reads it.
    std::ofstream out(signature_file, std::ios::binary | std::ios::trunc);
    out << signature_text;
    if (!out)
      return std::unexpected("cannot write " + signature_file.string());
  }
  const auto ran =
      run_program(ZEFORA_MINISIGN_TOOL, {"-V", "-q", "-p", public_key_file.string(), "-m",
                                         file.string(), "-x", signature_file.string()});
  if (!ran)
    return std::unexpected(ran.error());
  // Any exit code but 0 gives false, including the -1 of a killed run; the error side is kept for
  // a check that could not be started.
  return ran->exit_code == 0;
}

}  // namespace zefora::test

#endif  // _WIN32
