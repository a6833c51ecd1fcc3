/*
 * Runs a Python web server as a child process for each HttpsServer and talks to it through files
 * in a temporary folder. Routes go in through routes.json, while the port, the request log and the
 * server's output come back as files. The constructor gets the certificates first when TLS is
 * used, starts the server and polls for the port file; the destructor and a failed constructor
 * both end in stop. The certificate folder is shared by the servers of one process.
 */
#ifndef _WIN32

#include "support/https_server_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zefora::test {

namespace {

const std::filesystem::path kSupportFolder =
    std::filesystem::path(ZEFORA_TEST_SOURCE_DIR) / "support";

// mkdtemp creates the folder and replaces the six X in the pattern itself, so `pattern` then holds
// the real name. An empty TMPDIR counts as unset.
std::filesystem::path make_temporary_folder(std::string_view stem) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/";
  pattern += stem;
  pattern += "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

// Starts `arguments` (argv[0] looked up in PATH) with standard input from
// /dev/null and standard output and error into `output_file`.
pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& output_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The actions run in the child in the order they were added, so descriptor 2 is duplicated once
  // 1 points at the file, and both streams share one offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error(arguments[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for `pid`, killing it when it is still running at `deadline`; gives
// its exit code, or -1 when it did not exit normally.
int wait_with_deadline(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (done < 0 && errno != EINTR)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait that follows ends and leaves no zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_text_file(const std::filesystem::path& file, std::string_view text) {
  // Written under another name and renamed, so the server never reads half.
  const std::filesystem::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
      throw std::runtime_error("cannot write " + tmp.string());
  }
  // Both names are in the same folder, so the rename replaces an existing file in one step.
  std::filesystem::rename(tmp, file);
}

// Runs the certificate script on a folder, for at most 60 s, and removes the folder at the end
// only when it was made here; one given through the environment stays.
class CertificateFolder {
 public:
  CertificateFolder() {
    const char* given = std::getenv("ZEFORA_TEST_CERTIFICATES");
    if (given != nullptr && *given != '\0') {
      folder_ = given;
    } else {
      folder_ = make_temporary_folder("zefora-test-certificates");
      owned_ = true;
    }
    const std::filesystem::path output = folder_.string() + ".output";
    const pid_t pid =
        spawn({"bash", (kSupportFolder / "make_test_certificates.sh").string(), folder_.string()},
              output);
    const int rc =
        wait_with_deadline(pid, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    const std::string text = read_text_file(output);
    std::filesystem::remove(output);
    if (rc != 0)
      throw std::runtime_error("make_test_certificates.sh failed:\n" + text);
  }
  ~CertificateFolder() {
    std::error_code ignored;
    if (owned_)
      std::filesystem::remove_all(folder_, ignored);
  }
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool owned_ = false;
};

}  // namespace

const std::filesystem::path& test_certificates() {
  // Made on first use and kept until the process exits. When the constructor throws, the static
  // stays uninitialized and the next call tries again.
  static const CertificateFolder certificates;
  return certificates.folder();
}

// A missing file fails to open and the text stays empty, which the wait for the port file relies
// on.
std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

HttpsServer::HttpsServer(std::string_view routes_json, HttpsServerOptions options)
    : options_(std::move(options)), folder_(make_temporary_folder("zefora-https-server")) {
  // A throwing constructor never reaches the destructor, so the catch block below must kill the
  // server and remove the folder itself.
  try {
    write_text_file(folder_ / "routes.json", routes_json);
    std::vector<std::string> arguments = {
        "python3",     (kSupportFolder / "https_server.py").string(),
        "--routes",    (folder_ / "routes.json").string(),
        "--port-file", (folder_ / "port").string(),
        "--bind",      options_.bind,
        "--log",       (folder_ / "requests.jsonl").string(),
        "--deadline",  std::to_string(options_.deadline_seconds)};
    if (options_.plain) {
      arguments.push_back("--plain");
    } else {
      // Fetched before the server starts, so the time to make certificates does not count against
      // the 20 s below.
      const std::filesystem::path& certificates = test_certificates();
      // `untrusted` wins when both flags are set.
      const std::string stem = options_.untrusted    ? "other-server"
                               : options_.other_host ? "other-host"
                                                     : "server";
      arguments.insert(arguments.end(), {"--cert", (certificates / (stem + ".pem")).string(),
                                         "--key", (certificates / (stem + ".key")).string()});
    }
    pid_ = spawn(arguments, folder_ / "server.output");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const std::string port_text = read_text_file(folder_ / "port");
      if (!port_text.empty()) {
        port_ = static_cast<std::uint16_t>(std::stoul(port_text));
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has already reaped the server and its number may be reused; -1 keeps stop from
        // signalling another process.
        pid_ = -1;
        throw std::runtime_error("the test server ended before listening:\n" +
                                 read_text_file(folder_ / "server.output"));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("the test server did not listen within 20 s:\n" +
                                 read_text_file(folder_ / "server.output"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    stop();
    throw;
  }
}

HttpsServer::~HttpsServer() {
  stop();
}

// Can run twice, as pid_ and folder_ are reset once dealt with. The server is reaped before the
// folder goes, so it cannot write there any more.
void HttpsServer::stop() noexcept {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::error_code ignored;
  if (!folder_.empty())
    std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

std::string HttpsServer::url(std::string_view path) const {
  std::string host = options_.bind;
  // A bind address with a colon is IPv6, and the brackets keep its colons apart from the one
  // before the port.
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  return std::string(options_.plain ? "http://" : "https://") + host + ":" + std::to_string(port_) +
         std::string(path);
}

void HttpsServer::set_routes(std::string_view routes_json) {
  write_text_file(folder_ / "routes.json", routes_json);
}

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text_file(folder_ / "requests.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

}  // namespace zefora::test

#endif
