#include "zefora-release/release_tool.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "common/failure_text.hpp"
#include "common/text_template.hpp"
#include "http/https_address.hpp"
#include "http/https_get.hpp"
#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"
#include "signature/minisign_text.hpp"
#include "signature/signature_field.hpp"
#include "ui/progress_line.hpp"
#include "ui/terminal_text.hpp"
#include "zefora-release/manifest_text.hpp"
#include "zefora-release/release_files.hpp"

namespace zefora {

namespace {

constexpr std::string_view kCheckUsage = "zefora-release check MANIFEST\n";
constexpr std::string_view kVerifyUsage =
    "zefora-release verify --public-key KEY.pub --manifest MANIFEST --setup FILE\n";
constexpr std::string_view kMakeUsage =
    "zefora-release make --version V --url URL --minisig FILE.minisig [--output PATH]\n"
    "                           [--setup FILE --public-key KEY.pub]\n";
constexpr std::string_view kPreflightUsage =
    "zefora-release preflight --public-key KEY.pub [URL]\n";

// The setup's own wording for a signature text that cannot be read.
constexpr std::string_view kUnreadableSignature = "İmza çözülemedi: {}";

struct Arguments {
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> positional;

  std::optional<std::string> option(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end())
      return std::nullopt;
    return found->second;
  }
};

// "--name value" or "--name=value" for the names in `known`; "--" ends the
// options. Gives the reason when the arguments cannot be taken.
std::expected<Arguments, std::string> parse_arguments(
    std::span<const std::string> args, std::initializer_list<std::string_view> known) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positional.insert(parsed.positional.end(),
                               args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (!name.starts_with("--") || std::find(known.begin(), known.end(), name) == known.end()) {
      return std::unexpected("unknown option " + name);
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected("option " + name + " needs a value");
    }
    if (!parsed.options.emplace(name, std::move(value)).second) {
      return std::unexpected("option " + name + " is given twice");
    }
  }
  return parsed;
}

// A value printed on a line of its own (a manifest member, a file name, a
// system message): nothing in it may drive the terminal or break the line.
std::string one_line(std::string_view text) {
  return escape_for_terminal(text, LineFeeds::kEscaped);
}

// A failure text of the setup, shown as the setup's terminal shows a notice.
std::string notice_text(const FailureText& failure) {
  return escape_for_terminal(failure.text, LineFeeds::kKept);
}

int usage_error(std::ostream& err, std::string_view command, std::string_view reason,
                std::string_view usage) {
  err << "zefora-release " << command << ": " << one_line(reason) << "\n"
      << "usage: " << usage;
  return kReleaseUsage;
}

int file_error(std::ostream& err, std::string_view command, std::string_view reason) {
  err << "zefora-release " << command << ": " << one_line(reason) << "\n";
  return kReleaseUsage;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> as_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The manifest as the setup reads it after a fetch that answered 200.
Outcome<ReleaseInfo> read_manifest_body(std::vector<std::uint8_t> body) {
  HttpsResponse response;
  response.status_code = 200;
  response.body = std::move(body);
  return read_release_manifest(response);
}

// Shows the download as the setup's status line does. On a terminal one line
// is redrawn per block; elsewhere (logs) the lines are thinned as the setup
// thins them.
class ProgressPrinter {
 public:
  ProgressPrinter(std::ostream& err, std::string_view version, bool redraw)
      : err_(err), version_(version), redraw_(redraw) {}

  void on_block(std::uint64_t received, std::uint64_t total) {
    received_ = received;
    total_ = total;
    if (redraw_) {
      err_ << '\r' << one_line(line()) << "\x1b[K" << std::flush;
      redrawn_ = true;
    } else if (const auto written = thinning_.update(line(), download_position(received, total))) {
      print_line(*written);
    }
  }

  // Ends the progress display after the transfer, whatever its outcome.
  void finish() {
    if (redraw_) {
      if (redrawn_)
        err_ << '\n';
    } else if (const auto held = thinning_.end_run()) {
      print_line(*held);
    }
    err_ << std::flush;
  }

 private:
  std::string line() const {
    std::string text = download_progress_text(version_, received_, total_);
    if (total_ != 0) {
      text += "  %";
      text += decimal(
          std::uint64_t{std::min<std::uint32_t>(download_position(received_, total_), 100)});
    }
    return text;
  }

  void print_line(std::string_view text) { err_ << one_line(text) << '\n'; }

  std::ostream& err_;
  std::string_view version_;
  bool redraw_;
  bool redrawn_ = false;
  ProgressThinning thinning_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
};

int step_failed(std::ostream& out, std::string_view step, const FailureText& failure) {
  out << step << ": FAILED\n" << notice_text(failure) << "\n";
  return kReleaseRefused;
}

int refuse_manifest(std::ostream& err, const FailureText& failure) {
  err << "zefora-release make: refused; the setup would stop with:\n"
      << notice_text(failure) << "\n";
  return kReleaseRefused;
}

}  // namespace

int release_check(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {});
  if (!parsed)
    return usage_error(err, "check", parsed.error(), kCheckUsage);
  if (parsed->positional.size() != 1) {
    return usage_error(err, "check", "expects exactly one MANIFEST file", kCheckUsage);
  }
  auto body = read_whole_file(parsed->positional[0], "manifest file");
  if (!body)
    return file_error(err, "check", body.error());

  const auto info = read_manifest_body(std::move(*body));
  if (!info) {
    out << notice_text(info.error()) << "\n";
    return kReleaseRefused;
  }
  out << "version: " << one_line(info->version) << "\nurl: " << one_line(info->setup_url)
      << "\nsignature: " << one_line(info->signature_field) << "\n";
  return kReleaseOk;
}

int release_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {"--public-key", "--manifest", "--setup"});
  if (!parsed)
    return usage_error(err, "verify", parsed.error(), kVerifyUsage);
  if (!parsed->positional.empty()) {
    return usage_error(err, "verify", "unexpected argument " + parsed->positional[0], kVerifyUsage);
  }
  for (const std::string_view required : {"--public-key", "--manifest", "--setup"}) {
    if (!parsed->option(required)) {
      return usage_error(err, "verify", "missing " + std::string(required), kVerifyUsage);
    }
  }
  const auto key = read_whole_file(*parsed->option("--public-key"), "public key file");
  if (!key)
    return file_error(err, "verify", key.error());
  auto manifest = read_whole_file(*parsed->option("--manifest"), "manifest file");
  if (!manifest)
    return file_error(err, "verify", manifest.error());
  const auto setup = read_whole_file(*parsed->option("--setup"), "setup file");
  if (!setup)
    return file_error(err, "verify", setup.error());

  const auto info = read_manifest_body(std::move(*manifest));
  Outcome<void> verdict = info ? judge_setup_download(200, setup->size())
                               : Outcome<void>(std::unexpected(info.error()));
  if (verdict)
    verdict = check_setup_signature(*setup, info->signature_field, as_text(*key));
  if (!verdict) {
    out << notice_text(verdict.error()) << "\n";
    return kReleaseRefused;
  }
  out << "OK\n";
  return kReleaseOk;
}

int release_make(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(
      args, {"--version", "--url", "--minisig", "--output", "--setup", "--public-key"});
  if (!parsed)
    return usage_error(err, "make", parsed.error(), kMakeUsage);
  if (!parsed->positional.empty()) {
    return usage_error(err, "make", "unexpected argument " + parsed->positional[0], kMakeUsage);
  }
  for (const std::string_view required : {"--version", "--url", "--minisig"}) {
    if (!parsed->option(required)) {
      return usage_error(err, "make", "missing " + std::string(required), kMakeUsage);
    }
  }
  const auto setup_path = parsed->option("--setup");
  const auto key_path = parsed->option("--public-key");
  if (setup_path.has_value() != key_path.has_value()) {
    return usage_error(err, "make", "--setup and --public-key go together", kMakeUsage);
  }
  const auto minisig = read_whole_file(*parsed->option("--minisig"), "signature file");
  if (!minisig)
    return file_error(err, "make", minisig.error());
  std::optional<std::vector<std::uint8_t>> setup;
  std::optional<std::vector<std::uint8_t>> key;
  if (setup_path) {
    auto setup_read = read_whole_file(*setup_path, "setup file");
    if (!setup_read)
      return file_error(err, "make", setup_read.error());
    auto key_read = read_whole_file(*key_path, "public key file");
    if (!key_read)
      return file_error(err, "make", key_read.error());
    setup = std::move(*setup_read);
    key = std::move(*key_read);
  }

  const std::string version = *parsed->option("--version");
  const std::string url = *parsed->option("--url");
  const std::string field = encode_base64(*minisig);
  const std::string manifest = release_manifest_text(version, url, field);

  // Everything below is what the setup does with this manifest, in its order,
  // short of the network.
  const auto info = read_manifest_body(as_bytes(manifest));
  if (!info)
    return refuse_manifest(err, info.error());
  if (info->version != version || info->setup_url != url || info->signature_field != field) {
    err << "zefora-release make: refused; the manifest does not read back as written\n";
    return kReleaseRefused;
  }
  if (const auto address = parse_https_address(info->setup_url); !address) {
    return refuse_manifest(err, address.error());
  }
  const auto signature_text = decode_signature_field(info->signature_field);
  if (!signature_text)
    return refuse_manifest(err, signature_text.error());
  const auto signature = read_signature(*signature_text);
  if (!signature) {
    return refuse_manifest(
        err,
        FailureText{fill_template(kUnreadableSignature, {verifier_error_text(signature.error())})});
  }
  if (!signature->prehashed) {
    err << "zefora-release make: refused; the signature was made without prehashing "
           "(minisign -l), and the setup accepts prehashed signatures only\n";
    return kReleaseRefused;
  }
  if (setup) {
    Outcome<void> verdict = judge_setup_download(200, setup->size());
    if (verdict)
      verdict = check_setup_signature(*setup, info->signature_field, as_text(*key));
    if (!verdict)
      return refuse_manifest(err, verdict.error());
  }

  if (const auto output = parsed->option("--output")) {
    if (const auto written = replace_file(*output, manifest); !written) {
      return file_error(err, "make", written.error());
    }
  } else {
    // A full disk or a closed pipe must not pass for a written manifest.
    if (!(out << manifest << std::flush)) {
      return file_error(err, "make", "cannot write the manifest to standard output");
    }
  }
  return kReleaseOk;
}

int release_preflight(std::span<const std::string> args, const ReleaseToolContext& context,
                      std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {"--public-key"});
  if (!parsed)
    return usage_error(err, "preflight", parsed.error(), kPreflightUsage);
  if (parsed->positional.size() > 1) {
    return usage_error(err, "preflight", "expects at most one URL", kPreflightUsage);
  }
  const auto key_path = parsed->option("--public-key");
  if (!key_path)
    return usage_error(err, "preflight", "missing --public-key", kPreflightUsage);
  const auto key = read_whole_file(*key_path, "public key file");
  if (!key)
    return file_error(err, "preflight", key.error());
  const std::string manifest_url = parsed->positional.empty()
                                       ? std::string(context.default_manifest_url)
                                       : parsed->positional[0];

  err << kSearchingText << "\n" << std::flush;
  const auto manifest_response = https_get(context.transport, manifest_url, {});
  if (!manifest_response)
    return step_failed(out, "manifest", manifest_response.error());
  const auto info = read_release_manifest(*manifest_response);
  if (!info)
    return step_failed(out, "manifest", info.error());
  out << "manifest: OK (version " << one_line(info->version) << ")\n" << std::flush;

  err << one_line(download_status_text(info->version)) << "\n" << std::flush;
  ProgressPrinter progress(err, info->version, context.redraw_progress);
  const auto download = https_get(context.transport, info->setup_url,
                                  [&progress](std::uint64_t received, std::uint64_t total) {
                                    progress.on_block(received, total);
                                  });
  progress.finish();
  if (!download)
    return step_failed(out, "download", download.error());
  if (const auto judged = judge_setup_download(download->status_code, download->body.size());
      !judged) {
    return step_failed(out, "download", judged.error());
  }
  out << "download: OK (" << megabytes_text(download->body.size()) << " MB, "
      << decimal(std::uint64_t{download->body.size()}) << " bytes)\n"
      << std::flush;

  err << kVerifyingText << "\n" << std::flush;
  if (const auto verdict =
          check_setup_signature(download->body, info->signature_field, as_text(*key));
      !verdict) {
    return step_failed(out, "signature", verdict.error());
  }
  out << "signature: OK\n";
  return kReleaseOk;
}

int run_release_tool(std::span<const std::string> args, const ReleaseToolContext& context,
                     std::ostream& out, std::ostream& err) {
  const auto print_usage = [](std::ostream& to) {
    to << "usage: " << kCheckUsage << "       " << kVerifyUsage << "       " << kMakeUsage
       << "       " << kPreflightUsage;
  };
  if (args.empty()) {
    err << "zefora-release: no command given\n";
    print_usage(err);
    return kReleaseUsage;
  }
  const std::string& command = args[0];
  const auto rest = args.subspan(1);
  if (command == "check")
    return release_check(rest, out, err);
  if (command == "verify")
    return release_verify(rest, out, err);
  if (command == "make")
    return release_make(rest, out, err);
  if (command == "preflight")
    return release_preflight(rest, context, out, err);
  if (command == "help" || command == "--help" || command == "-h") {
    print_usage(out);
    return kReleaseOk;
  }
  err << "zefora-release: unknown command " << one_line(command) << "\n";
  print_usage(err);
  return kReleaseUsage;
}

}  // namespace zefora
