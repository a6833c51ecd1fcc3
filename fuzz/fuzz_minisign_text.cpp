// Input: public key text, NUL, signature text, NUL, setup bytes (missing
// pieces are empty). Checks that the readers and the verifier agree with each
// other, that strict base64 only accepts canonical text, that every failure
// is one of the five texts a user can see, and that a digest of another
// count than the setup has is never accepted.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signature/minisign_text.hpp"
#include "signature/signature_verification.hpp"

namespace {

// These texts are compared byte for byte with the verifier's, so a change of wording there has to
// be made here too.
constexpr std::string_view kRefused =
    "İndirilen kurulum dosyasının imzası GEÇERSİZ.\n\nDosya değiştirilmiş ya da eksik inmiş "
    "olabilir. Kurulum güvenlik gereği durduruldu. Lütfen tekrar deneyin; sorun sürerse bizimle "
    "iletişime geçin.";
constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kBadAlgorithm =
    "This signature algorithm is not supported by this implementation";

// Never returns, so code after a failed check can rely on the condition, such as reading an error
// once success has been ruled out.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_minisign_text: %s\n", what);
  std::abort();
}

// A separate encoder, so that the decoder under test is not checked against itself.
std::string encode(const std::vector<std::uint8_t>& bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Missing bytes count as zero, which leaves the unused bits of the last character zero. The
    // single byte 0xFF gives "/w=="; a decoder that also took "/x==" for it would be caught by the
    // comparison in check_lines.
    const unsigned group = (unsigned{bytes[i]} << 16) |
                           (left > 1 ? unsigned{bytes[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{bytes[i + 2]} : 0u);
    out += kAlphabet[(group >> 18) & 63u];
    out += kAlphabet[(group >> 12) & 63u];
    out += left > 1 ? kAlphabet[(group >> 6) & 63u] : '=';
    out += left > 2 ? kAlphabet[group & 63u] : '=';
  }
  return out;
}

// Without a NUL the piece is everything left and `rest` becomes empty, so later pieces are empty
// too. Only two pieces are taken this way; further NULs stay in the setup bytes.
std::string_view take_piece(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view piece = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

void check_lines(std::string_view text) {
  const auto lines = zefora::minisign_lines(text, std::numeric_limits<std::size_t>::max());
  // A limit may only cut the list short, never change a line. The sizes are compared first, so
  // std::equal cannot run past the end of `lines`.
  for (const std::size_t limit : {std::size_t{2}, std::size_t{4}}) {
    const auto first = zefora::minisign_lines(text, limit);
    if (first.size() != std::min(limit, lines.size()) ||
        !std::equal(first.begin(), first.end(), lines.begin()))
      fault("the first lines differ from the start of all lines");
  }
  for (const auto line : lines) {
    if (line.find('\n') != std::string_view::npos)
      fault("a line holds a line feed");
    // Checks one direction only: a line that decodes must encode back to itself, while a refused
    // line is passed over.
    if (const auto bytes = zefora::decode_strict_base64(line); bytes && encode(*bytes) != line)
      fault("strict base64 accepted a text that is not canonical");
  }
}

std::string_view error_text(zefora::VerifierError error) {
  return error == zefora::VerifierError::kBadEncoding ? kBadEncoding : kBadAlgorithm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = take_piece(rest);
  const std::string_view signature_text = take_piece(rest);
  const std::span<const std::uint8_t> setup(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                            rest.size());
  check_lines(key_text);
  check_lines(signature_text);

  const auto key = zefora::read_public_key(key_text);
  // The second letter of a key's algorithm may be either case, unlike a signature's, where it
  // decides `prehashed`.
  if (key && (key->algorithm[0] != 'E' || (key->algorithm[1] != 'd' && key->algorithm[1] != 'D')))
    fault("a key with another algorithm was read");
  const auto signature = zefora::read_signature_text(signature_text);
  if (signature) {
    const auto lines = zefora::minisign_lines(signature_text, 4);
    // The trusted comment is held without its label, the untrusted one as the whole first line.
    // The count is tested first, so the indexing stays in range.
    if (lines.size() < 4 || lines[2] != "trusted comment: " + signature->trusted_comment ||
        lines[0] != signature->untrusted_comment)
      fault("the comments do not match their lines");
    if (signature->algorithm[0] != 'E' ||
        signature->prehashed != (signature->algorithm[1] == 'D') ||
        (!signature->prehashed && signature->algorithm[1] != 'd'))
      fault("a signature with another algorithm was read");
  }

  // The digest as a download takes it, in pieces that end anywhere, or as
  // one piece: the same verdict and text.
  zefora::SetupDigest whole;
  whole.add(setup);
  zefora::SetupDigest digest;
  // Pieces grow as 1, 4, 13, 40; a 10-byte setup goes in as 1, 4 and 5. `at` must advance before
  // `piece` grows, or bytes would be skipped. An empty setup adds nothing here, while `whole` gets
  // one empty piece.
  for (std::size_t at = 0, piece = 1; at < setup.size(); at += piece, piece = piece * 3 + 1)
    digest.add(setup.subspan(at, std::min(piece, setup.size() - at)));
  const auto verdict =
      zefora::verify_setup_signature(setup.size(), digest, signature_text, key_text);
  // The key is judged before the signature: when neither can be read, the key's text is the one
  // expected.
  if (!key) {
    if (verdict || verdict.error().text !=
                       "Gömülü public key okunamadı: " + std::string(error_text(key.error())))
      fault("an unreadable key did not give the key text");
  } else if (!signature) {
    if (verdict ||
        verdict.error().text != "İmza çözülemedi: " + std::string(error_text(signature.error())))
      fault("an unreadable signature did not give the signature text");
  } else if (verdict) {
    // Reading a legacy signature succeeds, but verifying it must not: only the prehashed kind may
    // pass, and only under the key's own id.
    if (!signature->prehashed || signature->key_id != key->key_id)
      fault("a legacy signature or another key id was accepted");
  } else if (verdict.error().text != kRefused) {
    // With both texts readable, every refusal has the same wording, whatever its cause.
    fault("a refusal did not give the refusal text");
  }

  const auto of_whole =
      zefora::verify_setup_signature(setup.size(), whole, signature_text, key_text);
  // The texts are compared only when both verdicts are refusals, since an accepted one has no
  // error to read.
  if (of_whole.has_value() != verdict.has_value() ||
      (!of_whole && of_whole.error().text != verdict.error().text))
    fault("the digest taken in pieces gave another verdict");

  // A digest of another count than the setup has is never accepted, and its
  // refusal comes where the readers leave off.
  const auto miscounted =
      zefora::verify_setup_signature(setup.size() + 1, digest, signature_text, key_text);
  if (miscounted)
    fault("a digest of another count was accepted");
  // The condition is `key && signature` as a whole. If either is unreadable, `verdict` is known
  // from the checks above to be a failure, so its error can be read, and the wrong count must not
  // change that text. If both are readable, even a setup accepted before must now get the refusal.
  if (key && signature ? miscounted.error().text != kRefused
                       : miscounted.error().text != verdict.error().text)
    fault("a digest of another count gave another text");
  return 0;
}
