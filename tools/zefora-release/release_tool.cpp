/*
 * Runs the commands of the release tool, which try a release the way the setup would and refuse it
 * before users meet the problem. run_release_tool picks the command; each command parses its
 * arguments, reads its files and hands them to the setup's own reading and checking functions.
 * When those refuse, the setup's text is printed first and an English reason is worked out
 * afterwards from the same data. Results go to `out`, refusals and progress to `err`, and the exit
 * code tells a refusal (1) from a usage or file error (2).
 */
#include "zefora-release/release_tool.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/failure_text.hpp"
#include "common/minisign_keys.hpp"
#include "common/text_template.hpp"
#include "http/https_address.hpp"
#include "http/https_get.hpp"
#include "http/posix/curl_transport.hpp"
#include "setup/release_manifest.hpp"
#include "setup/release_rules.hpp"
#include "setup/setup_checks.hpp"
#include "signature/minisign_text.hpp"
#include "signature/signature_field.hpp"
#include "signature/signature_verification.hpp"
#include "ui/progress_line.hpp"
#include "zefora-release/executable_settings.hpp"
#include "zefora-release/manifest_text.hpp"
#include "zefora-release/observed_transport.hpp"
#include "zefora-release/release_arguments.hpp"
#include "zefora-release/release_checks.hpp"
#include "zefora-release/release_files.hpp"
#include "zefora-release/release_output.hpp"
#include "zefora-release/sha256.hpp"

namespace zefora {

namespace {

// Printed after the help of every command, so the codes described here must agree with what all of
// them return.
constexpr std::string_view kExitCodes =
    "exit codes:\n"
    "  0  accepted\n"
    "  1  refused: the setup would stop (its own text first, then the reason), or users\n"
    "     would get it wrong\n"
    "  2  usage, or a file that cannot be read or written\n";

constexpr std::string_view kCheckUsage = "zefora-release check MANIFEST\n";
constexpr std::string_view kCheckHelp =
    "Reads MANIFEST as the setup reads the manifest it fetched, and prints its version,\n"
    "setup address and signature field.\n"
    "\n"
    "example:\n"
    "  zefora-release check dist/publish/latest.json\n";

constexpr std::string_view kVerifyUsage =
    "zefora-release verify --public-key KEY.pub --manifest MANIFEST --setup FILE\n";
constexpr std::string_view kVerifyHelp =
    "What the setup does once FILE has been downloaded: its size, then the manifest's\n"
    "signature field against FILE and the public key.\n"
    "\n"
    "options:\n"
    "  --public-key KEY.pub  the minisign public key built into the setup\n"
    "  --manifest MANIFEST   the manifest that names FILE\n"
    "  --setup FILE          the setup file the manifest names\n"
    "\n"
    "example:\n"
    "  zefora-release verify --public-key release.pub --manifest latest.json --setup setup.exe\n";

constexpr std::string_view kMakeUsage =
    "zefora-release make --version V --url URL --minisig FILE.minisig --setup FILE\n"
    "                           [--public-key KEY.pub] [--allow-version-mismatch]\n"
    "                           [--output PATH|-] [--force]\n";
constexpr std::string_view kMakeHelp =
    "Writes the release manifest for one Windows setup after checking what users would\n"
    "get: the version and the address, the setup against the signature and the key, and\n"
    "the version the signature's trusted comment names (\"ZEFORA V\", as minisign -t\n"
    "\"ZEFORA V\" writes it). Then reads it back as the setup would, and prints what it\n"
    "wrote: version, URL, key id, size and SHA-256 of the setup.\n"
    "\n"
    "options:\n"
    "  --version V               the version users see (UTF-8, no control or\n"
    "                            bidirectional characters)\n"
    "  --url URL                 the https address the setup is published at\n"
    "  --minisig FILE.minisig    its signature (minisign -S, not -l)\n"
    "  --setup FILE              the setup file itself\n"
    "  --public-key KEY.pub      the key to verify against (default: this build's\n"
    "                            built-in key)\n"
    "  --allow-version-mismatch  publish a signature whose trusted comment names no\n"
    "                            version or another one, on purpose\n"
    "  --output PATH|-           where to write the manifest (default and -: standard\n"
    "                            output; what was written then goes to standard error)\n"
    "  --force                   replace an existing PATH (it is kept otherwise)\n"
    "\n"
    "example:\n"
    "  minisign -S -s release.key -m setup.exe -t \"ZEFORA 1.4.2\"\n"
    "  zefora-release make --version 1.4.2 --url https://HOST/dosyalar/ZEFORA_1.4.2_setup.exe \\\n"
    "    --minisig setup.exe.minisig --setup setup.exe --public-key release.pub \\\n"
    "    --output latest.json\n";

constexpr std::string_view kPreflightUsage =
    "zefora-release preflight --public-key KEY.pub [--ca-file FILE] [--manifest FILE | URL]\n";
constexpr std::string_view kPreflightHelp =
    "The setup's whole run over the network, short of writing the file: the manifest\n"
    "from URL (default: this build's update address), or from a local FILE before it is\n"
    "published, then the setup from the address it names, verified against the key.\n"
    "\n"
    "options:\n"
    "  --public-key KEY.pub  the minisign public key built into the setup\n"
    "  --manifest FILE       a manifest not yet published, instead of URL\n"
    "  --ca-file FILE        the CA certificates (PEM) to trust for the hosts, instead of\n"
    "                        the system's; SSL_CERT_FILE=FILE in the environment works too\n"
    "\n"
    "A failed transfer shows the setup's text, then the transfer library's reason in\n"
    "English, e.g. \"(TLS: unable to get local issuer certificate)\".\n"
    "\n"
    "example:\n"
    "  zefora-release preflight --public-key release.pub --manifest dist/publish/latest.json\n"
    "  zefora-release preflight --public-key release.pub https://HOST/surum/latest.json\n";

constexpr std::string_view kInspectUsage =
    "zefora-release inspect EXE [--update-url URL] [--public-key KEY.pub]\n";
constexpr std::string_view kInspectHelp =
    "Prints what a release executable will do: the update address it fetches the\n"
    "manifest from and the key id of its built-in public key, read from its settings\n"
    "section (signed or unsigned). With --update-url or --public-key, refuses an\n"
    "executable whose settings differ from them.\n"
    "\n"
    "options:\n"
    "  --update-url URL      the update address it must hold\n"
    "  --public-key KEY.pub  the public key it must hold (its comment line may differ)\n"
    "\n"
    "example:\n"
    "  zefora-release inspect dist/publish/zefora-kurulum.exe \\\n"
    "    --update-url https://HOST/surum/latest.json --public-key release.pub\n";

// Stands before a text of the setup itself. Refusals that only this tool makes, such as a version
// mismatch, are worded in full where they are made.
constexpr std::string_view kMakeRefused =
    "zefora-release make: refused; the setup would stop with:\n";

// The caller puts the command's name and the line end around this text. The path is escaped
// because a file name may hold control characters.
std::string too_large_text(std::string_view role, const std::string& path, std::uint64_t size) {
  return "the " + std::string(role) + " " + one_line(path) + " is " + decimal(size) +
         " bytes, more than " + setup_limit_text();
}

// How much of a setup file is kept to tell a signature given in its place:
// more than any minisign signature file holds but for a trusted comment of
// several KiB.
constexpr std::size_t kSetupHeadBytes = 16384;

// A setup file as the tool checks it, without holding it: the size the
// opened file reported, and the digest of the bytes read from it, which the
// signature step compares with that size; and its first kSetupHeadBytes
// bytes, for the reason of a refusal.
struct SetupFile {
  std::uint64_t size = 0;
  SetupDigest digest;
  std::vector<std::uint8_t> head;
};

// Reads the setup file block by block into the digest its signature covers,
// handing each block to `on_block` too (may be empty); refused on `err` when
// it is larger than any download the setup keeps. Gives the exit code in
// place of the file when it cannot be had.
std::expected<SetupFile, int> read_setup_file(std::ostream& err, std::string_view command,
                                              const std::string& path,
                                              const BlockObserver& on_block = {}) {
  SetupFile setup;
  const auto read = read_file_blocks(
      path, "setup file", kSetupBodyLimit, [&](std::span<const std::uint8_t> block) {
        // The digest takes the whole block, even when the head is already full; dropping bytes
        // here would make a good signature fail.
        setup.digest.add(block);
        // With 10000 bytes kept, a block of 65536 adds only the 6384 still free; once the head is
        // full, 0 are added. The head never grows past kSetupHeadBytes, so the subtraction cannot
        // wrap around.
        const std::size_t kept = std::min(block.size(), kSetupHeadBytes - setup.head.size());
        const auto kept_block = block.first(kept);
        setup.head.insert(setup.head.end(), kept_block.begin(), kept_block.end());
        // Calling an empty std::function would throw, and most callers need no observer.
        if (on_block)
          on_block(block);
      });
  if (read) {
    setup.size = *read;
    return setup;
  }
  // Two kinds of failure get two exit codes: a file that is too large is a refused release (1),
  // while one that cannot be read is a file error (2).
  if (const auto* too_large = std::get_if<FileTooLarge>(&read.error())) {
    err << "zefora-release " << command << ": refused; "
        << too_large_text("setup file", path, too_large->size) << "\n";
    return std::unexpected(kReleaseRefused);
  }
  return std::unexpected(file_error(err, command, std::get<std::string>(read.error())));
}

// The manifest file, refused on `err` as the setup refuses a manifest longer
// than it keeps, after `refused_step` ("manifest: FAILED\n" for preflight).
// Gives the exit code in place of the bytes when it cannot be had.
std::expected<std::vector<std::uint8_t>, int> read_manifest_file(
    std::ostream& err, std::string_view command, const std::string& path,
    std::string_view refused_step = "") {
  // The limit is applied while reading, so a huge file given by mistake is not loaded first.
  auto read = read_file_at_most(path, "manifest file", kManifestBodyLimit);
  if (read)
    return std::move(*read);
  if (const auto* too_large = std::get_if<FileTooLarge>(&read.error())) {
    // Same order as other refusals: the step if there is one, the setup's own text, then the
    // tool's line with the actual size and the limit.
    err << refused_step << notice_text(FailureText{manifest_too_large_text()})
        << "\nzefora-release " << command << ": the manifest file " << one_line(path) << " is "
        << decimal(too_large->size) << " bytes, more than " << manifest_limit_text() << "\n";
    return std::unexpected(kReleaseRefused);
  }
  return std::unexpected(file_error(err, command, std::get<std::string>(read.error())));
}

// Prints `reason` unchanged, so callers must already have escaped the file names and addresses in
// it.
void print_reason(std::ostream& err, std::string_view command, std::string_view reason) {
  err << "zefora-release " << command << ": " << reason << "\n";
}

// The setup's text of a refused manifest, then why.
int refuse_manifest(std::ostream& err, std::string_view command, const FailureText& failure,
                    std::string_view source) {
  err << notice_text(failure) << "\n";
  print_reason(err, command, manifest_reason(failure, source));
  return kReleaseRefused;
}

// Where the signature and the setup of a signature step came from, as the
// English reason names them.
struct SignatureOrigin {
  std::string field_shown;              // "--minisig F", "the signature field of ..."
  std::string setup_shown;              // "--setup F", "the setup at URL"
  // A view only: the bytes belong to the caller's SetupFile or download and must live until the
  // reason has been written.
  std::span<const std::uint8_t> setup;  // its bytes, or its first ones; empty for an empty setup
  std::string_view swapped_hint;        // after "... is a minisign signature, not a setup file"
};

// Why the signature step refused a non-empty setup, beyond the setup's text,
// in the setup's order: the field, the key, the signature text, then the
// verification itself.
std::string signature_step_reason(std::string_view signature_field, std::string_view key_text,
                                  std::string_view key_shown, const SignatureOrigin& origin) {
  // Worked out from the setup's bytes before anything is decoded, because it can explain two
  // different failures: a field that is no signature, and a signature that does not fit.
  const bool setup_is_signature = looks_like_signature(as_text(origin.setup));
  const auto swapped = [&] {
    return origin.setup_shown + " is a minisign signature, not a setup file" +
           std::string(origin.swapped_hint);
  };
  const auto field_reason = [&] {
    // If the field is not a signature but the setup is one, the two files were most likely
    // exchanged, and saying so helps more than calling the field unreadable.
    if (setup_is_signature)
      return swapped();
    return origin.field_shown + " is not a minisign signature (minisign -S writes one)";
  };
  // The field is decoded and read again here only to find out which stage failed; the verdict
  // itself was reached before this function was called.
  const auto text = decode_signature_field(signature_field);
  if (!text)
    return field_reason();
  const auto key = read_public_key(key_text);
  if (!key)
    return public_key_file_kind(key_shown, key_text);
  const auto signature = read_signature_text(*text);
  if (!signature)
    return field_reason();
  // Field and key are both readable at this point. A signature file in the setup's place would
  // otherwise be reported as a setup changed after signing.
  if (setup_is_signature)
    return swapped();
  return refused_signature_reason(*signature, *key);
}

// The setup's text of a refused download or signature step, then why.
int refuse_setup(std::ostream& err, std::string_view command, const FailureText& failure,
                 std::string_view signature_field, std::string_view key_text,
                 std::string_view key_shown, const SignatureOrigin& origin,
                 std::string_view prefix = "") {
  err << prefix << notice_text(failure) << "\n";
  // An empty setup is settled first, since signature_step_reason is meant for one that holds bytes
  // and would blame the signature instead.
  if (origin.setup.empty())
    print_reason(err, command, origin.setup_shown + " is empty");
  else
    print_reason(err, command, signature_step_reason(signature_field, key_text, key_shown, origin));
  return kReleaseRefused;
}

}  // namespace

// No option is known to this command, so an argument such as "-x" is refused as unknown; a file
// whose name begins with a dash can be given after "--". Nothing is verified: the manifest is only
// read and its three values are shown.
int release_check(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {});
  if (!parsed)
    return usage_error(err, "check", parsed.error(), kCheckUsage);
  if (parsed->positional.size() != 1)
    return usage_error(err, "check", "expects exactly one MANIFEST file", kCheckUsage);
  const std::string& path = parsed->positional[0];
  const auto body = read_manifest_file(err, "check", path);
  if (!body)
    return body.error();

  const auto info = read_release_manifest_body(as_text(*body));
  if (!info)
    return refuse_manifest(err, "check", info.error(), "the manifest file " + one_line(path));
  // The values come from the file and may contain control characters, so each is escaped to stay
  // on its own line.
  out << "version: " << one_line(info->version) << "\nurl: " << one_line(info->setup_url)
      << "\nsignature: " << one_line(info->signature_field) << "\n";
  return kReleaseOk;
}

// Key, manifest and setup are all read before the manifest's content is judged. An unreadable
// setup file therefore ends with code 2, even when the manifest would have been refused with 1.
int release_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {"--public-key", "--manifest", "--setup"});
  if (!parsed)
    return usage_error(err, "verify", parsed.error(), kVerifyUsage);
  if (!parsed->positional.empty())
    return usage_error(err, "verify", "unexpected argument " + parsed->positional[0], kVerifyUsage);
  // Once this has passed, the three options are known to exist, which is what allows option() to
  // be dereferenced below without a test.
  if (const auto missing = missing_option(*parsed, {"--public-key", "--manifest", "--setup"}))
    return usage_error(err, "verify", *missing, kVerifyUsage);
  const std::string key_path = *parsed->option("--public-key");
  const auto key = read_whole_file(key_path, "public key file");
  if (!key)
    return file_error(err, "verify", key.error());
  const std::string manifest_path = *parsed->option("--manifest");
  const auto manifest = read_manifest_file(err, "verify", manifest_path);
  if (!manifest)
    return manifest.error();
  const std::string setup_path = *parsed->option("--setup");
  const auto setup = read_setup_file(err, "verify", setup_path);
  if (!setup)
    return setup.error();

  const std::string manifest_shown = "the manifest file " + one_line(manifest_path);
  const auto info = read_release_manifest_body(as_text(*manifest));
  if (!info)
    return refuse_manifest(err, "verify", info.error(), manifest_shown);
  // No server is involved, so 200 is passed as the status of a successful download. Size and
  // digest are those of the local file, which lets the same function judge it as preflight uses
  // for a real transfer.
  const auto verdict = check_setup_download(200, setup->size, setup->digest, info->signature_field,
                                            as_text(*key), {});
  if (!verdict) {
    // Only the first bytes of the setup are handed over. They are enough to tell an empty file or
    // a signature given in its place, the two things the reason looks for.
    return refuse_setup(
        err, "verify", verdict.error(), info->signature_field, as_text(*key), key_path,
        {"the signature field of " + manifest_shown, "the setup file " + one_line(setup_path),
         setup->head, ": pass the setup file as --setup"});
  }
  out << "OK\n";
  return kReleaseOk;
}

// Works in stages: arguments, version and address, input files, the manifest text, the setup's own
// checks on that text, and last the version in the trusted comment. The output is touched only
// after all of them have passed, so a refused release leaves an earlier manifest as it was.
int release_make(std::span<const std::string> args, const ReleaseToolContext& context,
                 std::ostream& out, std::ostream& err) {
  // The two flags stand in both lists, because parse_arguments looks a name up among the known
  // ones before it asks whether it is a flag.
  const auto parsed = parse_arguments(args,
                                      {"--version", "--url", "--minisig", "--output", "--setup",
                                       "--public-key", "--allow-version-mismatch", "--force"},
                                      {"--allow-version-mismatch", "--force"});
  if (!parsed)
    return usage_error(err, "make", parsed.error(), kMakeUsage);
  if (!parsed->positional.empty())
    return usage_error(err, "make", "unexpected argument " + parsed->positional[0], kMakeUsage);
  std::vector<std::string_view> required = {"--version", "--url", "--minisig", "--setup"};
  // A key on the command line is optional only in a build that carries its own.
  if (context.built_in_public_key.empty())
    required.push_back("--public-key");
  if (auto missing = missing_option(*parsed, required)) {
    // The remark is added only when the key is among the missing options, for example "missing
    // --url, --public-key (this build has no built-in key)". The key is last in the list, so the
    // remark follows its name.
    if (context.built_in_public_key.empty() && !parsed->option("--public-key"))
      *missing += " (this build has no built-in key)";
    return usage_error(err, "make", *missing, kMakeUsage);
  }
  const std::string version = *parsed->option("--version");
  const std::string url = *parsed->option("--url");
  const std::optional<std::string> output = parsed->option("--output");
  // No --output and "--output -" mean the same. The test of `output` comes first, so it is never
  // dereferenced when absent, here or where the file is written.
  const bool to_stdout = !output || *output == "-";
  const bool force = parsed->option("--force").has_value();
  // There is no file to replace on standard output, so --force there points to a forgotten path.
  if (force && to_stdout)
    return usage_error(err, "make", "--force needs --output PATH", kMakeUsage);

  // What users would see wrong is refused before any file is read.
  for (const auto& problem :
       {version_problem("--version", version), setup_url_problem("--url", url)}) {
    // The version is reported ahead of the address, and only the first problem is shown.
    if (problem) {
      err << "zefora-release make: refused; " << *problem << "\n";
      return kReleaseRefused;
    }
  }

  const auto minisig = read_whole_file(*parsed->option("--minisig"), "signature file");
  if (!minisig)
    return file_error(err, "make", minisig.error());
  const std::string setup_path = *parsed->option("--setup");
  // Fed with the same blocks as the signature digest, in a single reading. The sum printed at the
  // end thus belongs to exactly the bytes that were verified, even if the file changes afterwards.
  Sha256 setup_sha256;
  const auto setup =
      read_setup_file(err, "make", setup_path,
                      [&](std::span<const std::uint8_t> block) { setup_sha256.add(block); });
  if (!setup)
    return setup.error();
  const std::optional<std::string> key_path = parsed->option("--public-key");
  // Starts as the built-in key and is replaced as a whole when --public-key is given, so a given
  // key always wins.
  std::string key_text(context.built_in_public_key);
  if (key_path) {
    const auto key_read = read_whole_file(*key_path, "public key file");
    if (!key_read)
      return file_error(err, "make", key_read.error());
    key_text.assign(as_text(*key_read));
  }
  const std::string_view key_shown = key_path ? std::string_view(*key_path) : "the built-in key";

  // The field is the complete signature file in Base64, comment lines included, not just the
  // signature line.
  const std::string field = encode_base64(*minisig);
  const std::string manifest = release_manifest_text(version, url, field);

  // What the setup does with this manifest, in its order: it reads the
  // manifest, fetches only from an address it can take, and judges the
  // download.
  const auto info = read_release_manifest_body(manifest);
  // The text was composed a moment ago, yet it goes through the same reader as a fetched manifest,
  // so whatever that reader refuses is found before publishing.
  if (!info) {
    err << kMakeRefused << notice_text(info.error()) << "\n";
    return kReleaseRefused;
  }
  // Reading without an error is not enough: a value altered by writing and reading would reach
  // users in another form than the one checked above. All three must come back byte for byte.
  if (info->version != version || info->setup_url != url || info->signature_field != field) {
    err << "zefora-release make: refused; the manifest does not read back as written\n";
    return kReleaseRefused;
  }
  // This also stops an address that setup_url_problem let through because it could not be parsed.
  if (const auto address = parse_https_address(info->setup_url); !address) {
    err << kMakeRefused << notice_text(address.error()) << "\n";
    return kReleaseRefused;
  }
  // The signature is taken from the manifest that was read back, not from the file, so the check
  // covers what will be published.
  if (const auto verdict = check_setup_download(200, setup->size, setup->digest,
                                                info->signature_field, key_text, {});
      !verdict) {
    return refuse_setup(
        err, "make", verdict.error(), info->signature_field, key_text, key_shown,
        {"--minisig " + one_line(*parsed->option("--minisig")), "--setup " + one_line(setup_path),
         setup->head, ": are --minisig and --setup swapped?"},
        kMakeRefused);
  }

  // The checks above passed, so the field decodes and the signature and the key read.
  const auto signature_text = decode_signature_field(info->signature_field);
  // Reads the signature a second time because the check above gives only a verdict, while the
  // trusted comment is needed below. The error in the other branch only gives both branches one
  // type; its value is not shown.
  const auto signature = signature_text ? read_signature_text(*signature_text)
                                        : std::unexpected(VerifierError::kBadEncoding);
  const auto key = read_public_key(key_text);
  if (!signature || !key) {
    err << "zefora-release make: refused; the verified signature cannot be read again\n";
    return kReleaseRefused;
  }
  // Catches an older setup published under a new version: its signature is genuine, so the checks
  // above accept it. With --version 1.4.2 a comment "ZEFORA 1.4.1" is refused. The flag skips both
  // tests, for a comment that names no version as well as for one that names another.
  if (!parsed->option("--allow-version-mismatch")) {
    const std::string comment = one_line(signature->trusted_comment);
    // A view into `signature`, which therefore has to stay alive until the messages below are
    // written.
    const auto signed_as = signed_version(signature->trusted_comment);
    if (!signed_as) {
      err << "zefora-release make: refused; the signature's trusted comment \"" << comment
          << "\" names no version: sign with -t \"ZEFORA " << one_line(version)
          << "\", or pass --allow-version-mismatch\n";
      return kReleaseRefused;
    }
    // The texts are compared exactly, not as numbers: "1.4" and "1.4.0" count as different
    // versions.
    if (*signed_as != version) {
      err << "zefora-release make: refused; the signature's trusted comment \"" << comment
          << "\" names version " << one_line(*signed_as) << ", not --version " << one_line(version)
          << ": an older signed setup? Pass --allow-version-mismatch "
          << "to publish it all the same\n";
      return kReleaseRefused;
    }
  }

  // The summary takes the stream the manifest does not use. With the manifest on standard output,
  // a pipe or redirection then receives the JSON and nothing else.
  std::ostream& summary = to_stdout ? err : out;
  if (to_stdout) {
    // A full disk or a closed pipe must not pass for a written manifest.
    if (!(out << manifest << std::flush))
      return file_error(err, "make", "cannot write the manifest to standard output");
  } else {
    // Without --force the existing file is kept by create_file itself in one step, so no separate
    // test for the file is made here, which could be outdated by the time of writing.
    const auto written = force ? replace_file(*output, manifest) : create_file(*output, manifest);
    if (!written)
      return file_error(err, "make", written.error());
  }
  // The key id comes from the key that verified the setup and the size from the bytes that went
  // through the digest, so the summary describes what was checked.
  summary << "wrote " << (to_stdout ? "the manifest to standard output" : one_line(*output))
          << "\nversion: " << one_line(version) << "\nurl: " << one_line(url)
          << "\nkey id: " << minisign_key_id_text(key->key_id)
          << "\nsetup size: " << decimal(setup->digest.size())
          << " bytes\nsetup sha256: " << hex_text(setup_sha256.digest()) << "\n";
  return kReleaseOk;
}

// Runs manifest, download and signature in this order and stops at the first that fails, naming
// that step in front of the setup's text. With a local manifest only the first transfer is left
// out; the setup is still downloaded from the address it names.
int release_preflight(std::span<const std::string> args, const ReleaseToolContext& context,
                      std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {"--public-key", "--manifest", "--ca-file"});
  if (!parsed)
    return usage_error(err, "preflight", parsed.error(), kPreflightUsage);
  // A URL is positional and may be left out, in which case the built-in update address is used.
  if (parsed->positional.size() > 1)
    return usage_error(err, "preflight", "expects at most one URL", kPreflightUsage);
  const std::optional<std::string> manifest_file = parsed->option("--manifest");
  if (manifest_file && !parsed->positional.empty()) {
    return usage_error(err, "preflight", "--manifest and a URL exclude each other",
                       kPreflightUsage);
  }
  if (const auto missing = missing_option(*parsed, {"--public-key"}))
    return usage_error(err, "preflight", *missing, kPreflightUsage);
  // Read before any transfer, so a wrong file name does not cost a whole download first.
  const auto key = read_whole_file(*parsed->option("--public-key"), "public key file");
  if (!key)
    return file_error(err, "preflight", key.error());
  CurlTransportOptions transport_options;
  if (const auto ca_file = parsed->option("--ca-file")) {
    // Read here so that a wrong name is said as such, not as a failed handshake.
    const auto ca = read_whole_file(*ca_file, "CA file");
    if (!ca)
      return file_error(err, "preflight", ca.error());
    // Only the path is handed on; the content read above served to prove that the file can be
    // read.
    transport_options.ca_file = *ca_file;
  }
  std::optional<std::vector<std::uint8_t>> local_manifest;
  if (manifest_file) {
    auto read = read_manifest_file(err, "preflight", *manifest_file, "manifest: FAILED\n");
    if (!read)
      return read.error();
    local_manifest = std::move(*read);
  }
  const std::string manifest_url = parsed->positional.empty()
                                       ? std::string(context.default_manifest_url)
                                       : parsed->positional[0];
  // The address is needed only when the manifest comes over the network, so a build without one
  // can still test a local file.
  if (!local_manifest && manifest_url.empty()) {
    return usage_error(err, "preflight",
                       "give the manifest's URL or --manifest FILE: this build has no built-in "
                       "update address",
                       kPreflightUsage);
  }
  // The transport writes the library's reason here and its observer writes into `seen`. Both are
  // declared before the transport, so they are destroyed after it and stay valid as long as it can
  // write to them.
  std::string library_reason;
  transport_options.last_reason = &library_reason;
  TransferSeen seen;
  const auto transport =
      observed_transport(make_curl_transport(std::move(transport_options)), seen);
  // Must run before each transfer. Otherwise a reason left over from fetching the manifest could
  // be given for a failure of the setup's download.
  const auto start_transfer = [&] {
    library_reason.clear();
    seen.clear();
  };

  // The failed step, the setup's text, then the reason: the transfer
  // library's in parentheses, or this tool's.
  const auto failed = [&](std::string_view step, const FailureText& failure,
                          const std::string& reason) {
    err << step << ": FAILED\n" << notice_text(failure) << "\n";
    // A parenthesis at the start marks the text of transfer_reason, which stands on its own line;
    // other reasons get the tool's name in front.
    if (reason.starts_with("("))
      err << reason << "\n";
    else
      print_reason(err, "preflight", reason);
    return kReleaseRefused;
  };
  // Why a transfer of `url` that ended with `failure` was refused, when the
  // address or the transfer is to blame; empty otherwise.
  const auto transfer_failure_reason = [&](std::string_view url, const FailureText& failure) {
    // Checked first because an address that does not parse is the cause by itself, whatever the
    // transport has noted.
    if (!parse_https_address(url))
      return one_line(url) +
             " is not an address the setup fetches from: it takes "
             "https://HOST[:PORT]/PATH";
    // Either trace is enough, and transfer_reason copes with one of them missing.
    if (seen.failed_code || !library_reason.empty())
      return transfer_reason(seen.failed_code, library_reason);
    if (failure.text == out_of_memory_text())
      return "memory ran out while " + one_line(url) + " was read";
    // Empty tells the caller that the transfer is not to blame and that it should look at the
    // status or the content.
    return std::string();
  };

  // Begins as a failure only because it needs some value; both branches below assign it before it
  // is read.
  Outcome<ReleaseInfo> info = fail("");
  if (local_manifest) {
    info = read_release_manifest_body(as_text(*local_manifest));
    if (!info) {
      return failed("manifest", info.error(),
                    manifest_reason(info.error(), "the manifest file " + one_line(*manifest_file)));
    }
  } else {
    // Flushed so that the line is visible during the wait for the host.
    err << kSearchingText << "\n" << std::flush;
    start_transfer();
    info = fetch_release_manifest(*transport, manifest_url);
    if (!info) {
      const std::string source = "the manifest at " + one_line(manifest_url);
      std::string reason;
      // A manifest over the limit is explained by its length, so whatever the transport noted is
      // passed over. For other failures the causes are tried from the outside in: the transfer,
      // then the status, then the content.
      if (info.error().text != manifest_too_large_text())
        reason = transfer_failure_reason(manifest_url, info.error());
      // An error page would also fail to read as a manifest, but the status is the true cause, so
      // it goes before manifest_reason.
      if (reason.empty() && seen.status_code && *seen.status_code != 200)
        reason = status_reason(manifest_url, *seen.status_code);
      if (reason.empty())
        reason = manifest_reason(info.error(), source);
      return failed("manifest", info.error(), reason);
    }
  }
  out << "manifest: OK (version " << one_line(info->version) << ")\n" << std::flush;

  err << one_line(download_status_text(info->version)) << "\n" << std::flush;
  // Keeps a view of the version inside `info`, which must not be assigned again while the printer
  // is in use.
  ProgressPrinter progress(err, info->version, context.redraw_progress);
  start_transfer();
  // The digest follows the body block by block, as the setup takes it.
  SetupDigest digest;
  // The body is both kept and digested: the digest serves the signature check, the body its size
  // and the reason of a refusal. The limit is the one applied to local setup files.
  const auto download = https_get(
      *transport, info->setup_url,
      [&progress](std::uint64_t received, std::uint64_t total) {
        progress.on_block(received, total);
      },
      kSetupBodyLimit, [&digest](std::span<const std::uint8_t> appended) { digest.add(appended); });
  // Called before the outcome is looked at, so that a failure text begins on a line of its own and
  // not behind a redrawn progress line.
  progress.finish();
  if (!download) {
    std::string reason = transfer_failure_reason(info->setup_url, download.error());
    if (reason.empty())
      reason = "the download of " + one_line(info->setup_url) + " failed";
    return failed("download", download.error(), reason);
  }
  // Set by the callback that check_setup_download is given. A refusal while it is still false
  // belongs to the download step; a later one belongs to the signature step.
  bool accepted = false;
  const auto verdict = check_setup_download(
      download->status_code, download->body.size(), digest, info->signature_field, as_text(*key),
      [&] {
        accepted = true;
        out << "download: OK (" << megabytes_text(download->body.size()) << " MB, "
            << decimal(std::uint64_t{download->body.size()}) << " bytes)\n"
            << std::flush;
        err << kVerifyingText << "\n" << std::flush;
      },
      download->body_beyond_limit);
  if (!verdict) {
    // A body over the limit has to be told before the general case, because status_reason would
    // describe a 200 as an empty body.
    if (!accepted && download->status_code == 200 && download->body_beyond_limit) {
      return failed("download", verdict.error(),
                    one_line(info->setup_url) + " is longer than " + setup_limit_text());
    }
    if (!accepted)
      return failed("download", verdict.error(),
                    status_reason(info->setup_url, download->status_code));
    // The download was accepted, so the fault lies in the field, the key or the match between
    // them, and the reason is searched for there with the downloaded bytes.
    return failed(
        "signature", verdict.error(),
        signature_step_reason(info->signature_field, as_text(*key), *parsed->option("--public-key"),
                              {"the signature field of the manifest",
                               "the setup at " + one_line(info->setup_url), download->body, ""}));
  }
  out << "signature: OK\n";
  return kReleaseOk;
}

// Unlike the other commands, it does not stop at the first mismatch: once the settings are read,
// every problem found is printed and the exit code is given at the end. One run thus shows all
// that is wrong with an executable.
int release_inspect(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const auto parsed = parse_arguments(args, {"--update-url", "--public-key"});
  if (!parsed)
    return usage_error(err, "inspect", parsed.error(), kInspectUsage);
  if (parsed->positional.size() != 1)
    return usage_error(err, "inspect", "expects exactly one EXE file", kInspectUsage);
  const std::string& path = parsed->positional[0];
  const auto program = read_whole_file(path, "executable");
  if (!program)
    return file_error(err, "inspect", program.error());
  // The key's material is compared, not its file's bytes: its comment line
  // may be written differently.
  std::optional<MinisignPublicKey> expected_key;
  if (const auto key_path = parsed->option("--public-key")) {
    const auto read = read_whole_file(*key_path, "public key file");
    if (!read)
      return file_error(err, "inspect", read.error());
    const auto wanted = read_public_key(as_text(*read));
    // An unusable key file is a mistake in the call and gives code 2; the executable has not been
    // judged yet.
    if (!wanted)
      return file_error(err, "inspect", public_key_file_kind(*key_path, as_text(*read)));
    expected_key = *wanted;
  }

  const auto settings = read_executable_settings(*program);
  if (!settings) {
    err << "zefora-release inspect: refused; " << one_line(path) << ": " << settings.error()
        << "\n";
    // Without settings there is nothing to show or compare, so this refusal ends the command at
    // once.
    return kReleaseRefused;
  }
  // May fail without ending the command: the key id is then shown as unreadable, and the tests
  // below still run.
  const auto key = read_public_key(settings->public_key_text);
  out << "update address: " << one_line(settings->update_address) << "\nkey id: "
      << (key ? minisign_key_id_text(key->key_id)
              : "unreadable (" + std::string(verifier_error_text(key.error())) + ")")
      << "\n";
  // Starts as accepted and can only change to refused, so a later test that passes does not hide
  // an earlier problem.
  int verdict = kReleaseOk;
  const auto stops_at_once = [&](const FailureText& stop) {
    err << "zefora-release inspect: refused; the setup would stop at once: " << one_line(stop.text)
        << "\n";
    verdict = kReleaseRefused;
  };
  // What the setup stops with on its first use of each setting, in the
  // order it uses them.
  if (const auto address = parse_https_address(settings->update_address); !address)
    stops_at_once(address.error());
  // Reads the same key text as above, but through the function that gives the setup's own failure
  // text, which is what a user would see.
  if (const auto built_in = read_built_in_public_key(settings->public_key_text); !built_in)
    stops_at_once(built_in.error());
  if (const auto problem = address_problem("the update address", settings->update_address)) {
    err << "zefora-release inspect: refused; " << *problem << "\n";
    verdict = kReleaseRefused;
  }
  // Compared character by character, so even another spelling of the same address is refused.
  if (const auto url = parsed->option("--update-url"); url && *url != settings->update_address) {
    err << "zefora-release inspect: refused; the executable fetches "
        << one_line(settings->update_address) << ", not --update-url " << one_line(*url) << "\n";
    verdict = kReleaseRefused;
  }
  // The test for an unreadable key must come first, since the others dereference it. Comparing the
  // ids alone would not do: algorithm and key material have to match as well.
  if (expected_key && (!key || key->algorithm != expected_key->algorithm ||
                       key->key_id != expected_key->key_id || key->key != expected_key->key)) {
    err << "zefora-release inspect: refused; the executable's built-in key is not the one in "
        << one_line(*parsed->option("--public-key"));
    // The ids can be shown only when the built-in key could be read; otherwise the line ends after
    // the file name.
    if (key)
      err << " (key id " << minisign_key_id_text(key->key_id) << ", not "
          << minisign_key_id_text(expected_key->key_id) << ")";
    err << "\n";
    verdict = kReleaseRefused;
  }
  return verdict;
}

// Finds the command by name and hands it the remaining arguments. Its exit code is passed on
// unchanged; a missing or unknown command gives the usage on `err` and code 2, while a request for
// help prints to `out` and succeeds.
int run_release_tool(std::span<const std::string> args, const ReleaseToolContext& context,
                     std::ostream& out, std::ostream& err) {
  struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
  };
  // Supplies the usage list, the help texts and the accepted names. A new command needs a row here
  // and also its own branch below, where anything not named runs inspect.
  constexpr Command kCommands[] = {{"check", kCheckUsage, kCheckHelp},
                                   {"verify", kVerifyUsage, kVerifyHelp},
                                   {"make", kMakeUsage, kMakeHelp},
                                   {"preflight", kPreflightUsage, kPreflightHelp},
                                   {"inspect", kInspectUsage, kInspectHelp}};
  const auto print_usage = [&](std::ostream& to) {
    to << "usage: ";
    bool first = true;
    for (const Command& command : kCommands) {
      // The seven spaces are as wide as "usage: ", so the commands line up under the first one.
      to << (first ? "" : "       ") << command.usage;
      first = false;
    }
    to << "       zefora-release COMMAND --help\n       zefora-release --version\n";
  };
  if (args.empty()) {
    err << "zefora-release: no command given\n";
    print_usage(err);
    return kReleaseUsage;
  }
  const std::string& name = args[0];
  // args[0] exists here, since the empty case has returned above; with a command alone, `rest` is
  // empty.
  const auto rest = args.subspan(1);
  if (name == "--version") {
    out << "zefora-release " << context.tool_version << "\ncommit: " << context.tool_commit << "\n";
    return kReleaseOk;
  }
  if (name == "help" || name == "--help" || name == "-h") {
    print_usage(out);
    return kReleaseOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.name)
      continue;
    // Help is recognised only directly after the command's name. Anywhere later the word goes
    // through the command's own argument parsing like any other.
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
      out << "usage: " << command.usage << "\n" << command.help << "\n" << kExitCodes;
      return kReleaseOk;
    }
    if (name == "check")
      return release_check(rest, out, err);
    if (name == "verify")
      return release_verify(rest, out, err);
    if (name == "make")
      return release_make(rest, context, out, err);
    if (name == "preflight")
      return release_preflight(rest, context, out, err);
    // Reached only for "inspect": the loop has matched a name from the table, and the other four
    // have returned.
    return release_inspect(rest, out, err);
  }
  // The name is what the user typed, so it is escaped before it is shown.
  err << "zefora-release: unknown command " << one_line(name) << "\n";
  print_usage(err);
  return kReleaseUsage;
}

}  // namespace zefora
