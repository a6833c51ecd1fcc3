#include "zefora-release/release_tool.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/failure_text.hpp"
#include "common/text_template.hpp"
#include "http/https_address.hpp"
#include "http/https_get.hpp"
#include "setup/release_manifest.hpp"
#include "setup/setup_checks.hpp"
#include "ui/progress_line.hpp"
#include "zefora-release/manifest_text.hpp"
#include "zefora-release/release_arguments.hpp"
#include "zefora-release/release_files.hpp"
#include "zefora-release/release_output.hpp"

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

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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
  const auto body = read_whole_file(parsed->positional[0], "manifest file");
  if (!body)
    return file_error(err, "check", body.error());

  const auto info = read_release_manifest_body(as_text(*body));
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
  if (const auto missing = missing_option(*parsed, {"--public-key", "--manifest", "--setup"}))
    return usage_error(err, "verify", *missing, kVerifyUsage);
  const auto key = read_whole_file(*parsed->option("--public-key"), "public key file");
  if (!key)
    return file_error(err, "verify", key.error());
  const auto manifest = read_whole_file(*parsed->option("--manifest"), "manifest file");
  if (!manifest)
    return file_error(err, "verify", manifest.error());
  const auto setup = read_whole_file(*parsed->option("--setup"), "setup file");
  if (!setup)
    return file_error(err, "verify", setup.error());

  const auto info = read_release_manifest_body(as_text(*manifest));
  const Outcome<void> verdict =
      info ? check_setup_download(200, *setup, info->signature_field, as_text(*key), {})
           : Outcome<void>(std::unexpected(info.error()));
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
  if (const auto missing = missing_option(*parsed, {"--version", "--url", "--minisig"}))
    return usage_error(err, "make", *missing, kMakeUsage);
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

  // What the setup does with this manifest, in its order, short of the
  // network: it reads the manifest, fetches only from an address it can take,
  // and judges the download; without the setup file, what can be judged of
  // the signature without it.
  const auto info = read_release_manifest_body(manifest);
  if (!info)
    return refuse_manifest(err, info.error());
  if (info->version != version || info->setup_url != url || info->signature_field != field) {
    err << "zefora-release make: refused; the manifest does not read back as written\n";
    return kReleaseRefused;
  }
  if (const auto address = parse_https_address(info->setup_url); !address) {
    return refuse_manifest(err, address.error());
  }
  if (setup) {
    if (const auto verdict =
            check_setup_download(200, *setup, info->signature_field, as_text(*key), {});
        !verdict) {
      return refuse_manifest(err, verdict.error());
    }
  } else {
    const auto signature = read_signature_field(info->signature_field);
    if (!signature)
      return refuse_manifest(err, signature.error());
    if (!signature->prehashed) {
      err << "zefora-release make: refused; the signature was made without prehashing "
             "(minisign -l), and the setup accepts prehashed signatures only\n";
      return kReleaseRefused;
    }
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
  if (const auto missing = missing_option(*parsed, {"--public-key"}))
    return usage_error(err, "preflight", *missing, kPreflightUsage);
  const auto key = read_whole_file(*parsed->option("--public-key"), "public key file");
  if (!key)
    return file_error(err, "preflight", key.error());
  const std::string manifest_url = parsed->positional.empty()
                                       ? std::string(context.default_manifest_url)
                                       : parsed->positional[0];

  err << kSearchingText << "\n" << std::flush;
  const auto info = fetch_release_manifest(context.transport, manifest_url);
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
  bool accepted = false;
  const auto verdict = check_setup_download(
      download->status_code, download->body, info->signature_field, as_text(*key), [&] {
        accepted = true;
        out << "download: OK (" << megabytes_text(download->body.size()) << " MB, "
            << decimal(std::uint64_t{download->body.size()}) << " bytes)\n"
            << std::flush;
        err << kVerifyingText << "\n" << std::flush;
      });
  if (!verdict)
    return step_failed(out, accepted ? "signature" : "download", verdict.error());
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
