#include "http/posix/curl_transport.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/https_get.hpp"
#include "http/posix/body_pages.hpp"
#include "http/posix/curl_codes.hpp"
#include "http/posix/curl_handles.hpp"

namespace zefora {

namespace {

using namespace windows_code;

constexpr int kMostRedirects = 10;

struct Settings {
  std::string agent;
  TransferTimeouts timeouts;
  CurlTransportOptions options;
};

// libcurl's reason for `code`, with the detail of its error buffer when it
// wrote one; a certificate problem reads as the TLS library's own words.
std::string curl_reason(CURLcode code, const char* buffer) {
  std::string_view detail = buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
    detail.remove_suffix(1);
  if (detail.empty())
    return curl_easy_strerror(code);
  constexpr std::string_view kCertificateProblem = "SSL certificate problem: ";
  if (detail.starts_with(kCertificateProblem))
    return "TLS: " + std::string(detail.substr(kCertificateProblem.size()));
  return std::string(detail);
}

// The failure of a step that libcurl ended with `code`. Only a read can see
// the body end instead, so in any other step that is an internal error.
std::unexpected<WindowsCode> fail(CURLcode code, CurlPhase phase) {
  const CurlMeaning meaning = meaning_of(code, phase);
  return std::unexpected(meaning.kind == CurlMeaning::Kind::kFailure ? meaning.code
                                                                     : kInternalError);
}

// A failure of libcurl's own machinery: memory running out is reported as
// WinHTTP reports it, anything else as its internal error.
std::unexpected<WindowsCode> machinery_failed(bool out_of_memory) {
  return std::unexpected(out_of_memory ? kNotEnoughMemory : kInternalError);
}

// How far a request has come. The stages follow one another in this order;
// a redirect that is followed starts again from kReady.
enum class Stage {
  kRefused,          // libcurl takes no such host: the send fails as for a
                     // name that nothing resolves
  kReady,            // set up, not yet handed to the multi handle
  kSending,          // handed over: resolving, connecting, TLS, the GET
  kAwaitingHeaders,  // the GET went out; waiting for the final headers
  kReceivingBody,    // headers complete; body bytes go to the read's body
  kBodyHeld,         // libcurl holds body bytes back until the next read
                     // (there was none, or no room left in it)
};

class CurlRequest : public HttpsRequest {
 public:
  CurlRequest(CurlEasy easy, CurlMulti multi, CurlUrl url, bool host_refused)
      : easy_(std::move(easy)),
        multi_(std::move(multi)),
        url_(std::move(url)),
        stage_(host_refused ? Stage::kRefused : Stage::kReady) {}

  ~CurlRequest() override {
    if (handed_over())
      curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // The callbacks of the easy handle point at this object, so it is set up
  // only once the object has its final address.
  std::expected<void, WindowsCode> configure(const Settings& settings) {
    CURL* e = easy_.get();
    const auto& t = settings.timeouts;
    CURLcode first_failure = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (first_failure == CURLE_OK)
        first_failure = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_CURLU, url_.get());
    // Defence in depth: the URL is always https (see open_request), and
    // redirects are followed by hand (receive_response), never by libcurl.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The body is the bytes the server sent: chunked framing is undone, but
    // no transfer or content coding, as in WinHTTP. libcurl 7.x unpacks a
    // gzip transfer coding by itself unless content decoding is off, and a
    // small compressed body can unpack to gigabytes.
    set(CURLOPT_TRANSFER_ENCODING, 0L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Without a largest size of its own, libcurl reads a Content-Length
    // beyond its 64-bit count as no length at all; with one, it stops there,
    // and the length counts as the largest number (see receive_response).
    // No real length reaches this one.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(INT64_MAX));
    set(CURLOPT_USERAGENT, settings.agent.c_str());
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // As with OpenSSL's own tools, SSL_CERT_FILE takes the place of the
    // system's CA bundle; the system's certificate folder stays trusted.
    if (!settings.options.ca_file.empty())
      set(CURLOPT_CAINFO, settings.options.ca_file.c_str());
    else if (const char* bundle = std::getenv("SSL_CERT_FILE");
             bundle != nullptr && *bundle != '\0')
      set(CURLOPT_CAINFO, bundle);
    error_buffer_[0] = '\0';
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    last_reason_ = settings.options.last_reason;
    // Bypassing proxy caches, as the WinHTTP request does.
    for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
      curl_slist* longer = curl_slist_append(headers_.get(), header);
      if (longer == nullptr)
        return std::unexpected(kNotEnoughMemory);
      (void)headers_.release();
      headers_.reset(longer);
    }
    set(CURLOPT_HTTPHEADER, headers_.get());
    set(CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is no response of the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlockSize));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.resolve_ms) + t.connect_ms);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(t.receive_ms) / 1000));
    set(CURLOPT_HEADERFUNCTION, &CurlRequest::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlRequest::on_body);
    set(CURLOPT_WRITEDATA, this);
    // The debug hook is the one place libcurl says the request went out,
    // which separates the send step from the wait for the response.
    set(CURLOPT_DEBUGFUNCTION, &CurlRequest::on_debug);
    set(CURLOPT_DEBUGDATA, this);
    set(CURLOPT_VERBOSE, 1L);
    if (first_failure != CURLE_OK)
      return machinery_failed(first_failure == CURLE_OUT_OF_MEMORY);
    return {};
  }

  std::expected<void, WindowsCode> send() override {
    if (stage_ == Stage::kRefused)
      return std::unexpected(kNameNotResolved);
    if (auto started = start(); !started)
      return started;
    if (auto driven = drive_until([this] { return reached(Stage::kAwaitingHeaders); }); !driven)
      return driven;
    if (!reached(Stage::kAwaitingHeaders))
      return ended_with(CurlPhase::kSend);
    return {};
  }

  std::expected<void, WindowsCode> receive_response() override {
    for (int redirects = 0;; ++redirects) {
      if (auto driven = drive_until([this] { return reached(Stage::kReceivingBody); }); !driven)
        return driven;
      // A Content-Length too large for libcurl's 64-bit count ends the
      // transfer in its headers (see CURLOPT_MAXFILESIZE_LARGE): the response
      // is there, its length the largest number, its body never read.
      if (!reached(Stage::kReceivingBody) && ended_ == CURLE_FILESIZE_EXCEEDED) {
        length_beyond_count_ = true;
        stage_ = Stage::kReceivingBody;
        return {};
      }
      if (!reached(Stage::kReceivingBody))
        return ended_with(CurlPhase::kReceive);

      const std::optional<std::string> target = https_redirect_target();
      // Not followed: by its default redirect policy, Windows' WinHTTP hands
      // a redirect from https to anything else back as the 3xx response
      // itself (Wine's fails the wait with 12156 instead).
      if (!target)
        return {};
      if (redirects == kMostRedirects)
        return std::unexpected(kRedirectFailed);
      if (curl_url_set(url_.get(), CURLUPART_URL, target->c_str(), 0) != CURLUE_OK)
        return std::unexpected(kRedirectFailed);
      if (auto restarted = restart(); !restarted)
        return restarted;
    }
  }

  std::optional<std::uint64_t> query_number(HeaderNumber which) override {
    if (which == HeaderNumber::kStatusCode) {
      const long code = status();
      if (code <= 0)
        return std::nullopt;
      return static_cast<std::uint64_t>(code);
    }
    if (length_beyond_count_)
      return UINT64_MAX;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
      return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }

  std::expected<std::size_t, WindowsCode> read(std::span<std::uint8_t> block) override {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(block.size());
    const auto count = read_into(bytes, block.size());
    if (count)
      std::copy(bytes.begin(), bytes.end(), block.begin());
    return count;
  }

  // libcurl hands over its own buffer, which on_body appends to the body
  // itself: the bytes are copied once.
  std::expected<std::size_t, WindowsCode> read_into(std::vector<std::uint8_t>& body,
                                                    std::size_t most) override {
    if (most == 0)
      return 0;
    pages_.prepare(body, most);
    body_ = &body;
    most_ = most;
    appended_ = 0;
    struct Reading {
      CurlRequest& request;
      ~Reading() { request.body_ = nullptr; }
    } const reading{*this};
    // Bytes held back since the last read come first.
    take_spill();
    std::expected<void, WindowsCode> driven;
    if (appended_ < most_ && stage_ == Stage::kBodyHeld)
      driven = resume();
    if (driven && appended_ == 0)
      driven = drive_until([this] { return appended_ > 0; });
    // TLS hands over one record (16 KiB) at a time: take what is already
    // there without waiting, so that a block holds up to 64 KiB as WinHTTP's
    // reads do, and the caller reports progress per block, not per record.
    while (driven && appended_ > 0 && appended_ < most_ && !ended_ && stage_ != Stage::kBodyHeld) {
      const std::size_t before = appended_;
      driven = perform();
      if (appended_ == before)
        break;
    }
    if (!driven)
      return std::unexpected(driven.error());
    if (appended_ > 0)
      return appended_;
    // A read with room always takes what libcurl hands over, so nothing can
    // be held back here; were it, the body would not be complete.
    if (stage_ == Stage::kBodyHeld)
      return std::unexpected(kInternalError);
    if (!ended_ || *ended_ == CURLE_OK)
      return 0;
    const CurlMeaning meaning = meaning_of(*ended_, CurlPhase::kRead);
    if (meaning.kind == CurlMeaning::Kind::kFailure) {
      note_reason();
      return std::unexpected(meaning.code);
    }
    return 0;
  }

 private:
  bool reached(Stage stage) const { return stage_ >= stage; }

  void note_reason() const {
    if (last_reason_ != nullptr && ended_)
      *last_reason_ = curl_reason(*ended_, error_buffer_);
  }

  // The failure of a transfer that libcurl has ended, seen in `phase`.
  std::unexpected<WindowsCode> ended_with(CurlPhase phase) const {
    note_reason();
    return fail(*ended_, phase);
  }
  bool handed_over() const { return reached(Stage::kSending); }

  static bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  // The absolute URL that the response redirects to when that is an https
  // URL; libcurl itself works it out only once the transfer has ended.
  std::optional<std::string> https_redirect_target() const {
    if (!is_redirect(status()) || location_.empty())
      return std::nullopt;
    CurlUrl next(curl_url_dup(url_.get()));
    if (!next)
      return std::nullopt;
    // The same flags as libcurl's own redirect handling.
    const unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(next.get(), CURLUPART_URL, location_.c_str(), flags) != CURLUE_OK)
      return std::nullopt;
    char* scheme_text = nullptr;
    const CURLUcode scheme_read = curl_url_get(next.get(), CURLUPART_SCHEME, &scheme_text, 0);
    const CurlText scheme(scheme_text);
    if (scheme_read != CURLUE_OK || std::strcmp(scheme.get(), "https") != 0)
      return std::nullopt;
    char* whole_text = nullptr;
    const CURLUcode whole_read = curl_url_get(next.get(), CURLUPART_URL, &whole_text, 0);
    const CurlText whole(whole_text);
    if (whole_read != CURLUE_OK)
      return std::nullopt;
    return std::string(whole.get());
  }

  long status() const {
    long code = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
      return 0;
    return code;
  }

  std::expected<void, WindowsCode> start() {
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK)
      return machinery_failed(added == CURLM_OUT_OF_MEMORY);
    stage_ = Stage::kSending;
    return {};
  }

  // Hands the bytes libcurl held back to on_body, which takes what fits.
  std::expected<void, WindowsCode> resume() {
    stage_ = Stage::kReceivingBody;
    // The held bytes reach on_body inside this call, so its failure (for
    // want of memory, a write error) is the read's.
    if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK)
      return fail(resumed, CurlPhase::kRead);
    return {};
  }

  // Drops the response in progress and asks for the current URL again.
  std::expected<void, WindowsCode> restart() {
    const bool held = stage_ == Stage::kBodyHeld;
    stage_ = Stage::kReady;
    // Held bytes of the dropped response go to on_body, which discards them
    // now, so that the next response starts unpaused.
    if (held && curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK)
      return std::unexpected(kInternalError);
    curl_multi_remove_handle(multi_.get(), easy_.get());
    ended_.reset();
    spill_.clear();
    location_.clear();
    return start();
  }

  // Runs the transfer until `done` holds, the transfer has ended or libcurl
  // holds the body back (which only a read ends). Fails only when the multi
  // interface itself fails.
  template <typename Condition>
  std::expected<void, WindowsCode> drive_until(Condition done) {
    while (!done() && !ended_ && stage_ != Stage::kBodyHeld) {
      if (auto performed = perform(); !performed)
        return performed;
      if (done() || ended_ || stage_ == Stage::kBodyHeld)
        continue;
      if (const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
          polled != CURLM_OK)
        return machinery_failed(polled == CURLM_OUT_OF_MEMORY);
    }
    return {};
  }

  // One round of the transfer without waiting; notes when it has ended.
  std::expected<void, WindowsCode> perform() {
    int running = 0;
    const CURLMcode rc = curl_multi_perform(multi_.get(), &running);
    if (rc != CURLM_OK)
      return machinery_failed(rc == CURLM_OUT_OF_MEMORY);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
        ended_ = message->data.result;
    return {};
  }

  // Moves bytes left over from a piece larger than a read into the read's
  // body, as many as it takes.
  void take_spill() {
    const auto count = static_cast<std::ptrdiff_t>(std::min(most_ - appended_, spill_.size()));
    body_->insert(body_->end(), spill_.begin(), spill_.begin() + count);
    spill_.erase(spill_.begin(), spill_.begin() + count);
    appended_ += static_cast<std::size_t>(count);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/"))
      request->location_.clear();
    constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size() &&
        strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
      std::string_view value = line.substr(kLocation.size());
      const auto first = value.find_first_not_of(" \t");
      const auto last = value.find_last_not_of(" \t\r\n");
      request->location_ =
          first == std::string_view::npos ? "" : std::string(value.substr(first, last - first + 1));
    }
    // The empty line ends a header block; an interim 1xx block is followed
    // by the real one.
    if ((length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n')) {
      if (request->status() >= 200 && !request->reached(Stage::kReceivingBody))
        request->stage_ = Stage::kReceivingBody;
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    const std::size_t length = size * count;
    // A response that is being dropped (a redirect that is followed).
    if (!request->reached(Stage::kReceivingBody))
      return length;
    // libcurl hands over at most 16 KiB at a time and keeps what it is
    // refused with a pause, so the bytes wait there for a read with room
    // instead of being copied aside.
    if (request->body_ == nullptr || request->appended_ == request->most_ ||
        (request->appended_ > 0 && length > request->most_ - request->appended_)) {
      request->stage_ = Stage::kBodyHeld;
      return CURL_WRITEFUNC_PAUSE;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    try {
      // A read is in progress with room left: the test above paused otherwise.
      const std::size_t taken = std::min(length, request->most_ - request->appended_);
      request->body_->insert(request->body_->end(), bytes, bytes + taken);
      request->appended_ += taken;
      // Only a piece larger than a whole read leaves a rest.
      request->spill_.insert(request->spill_.end(), bytes + taken, bytes + length);
    } catch (const std::bad_alloc&) {
      return 0;  // libcurl ends the transfer with a write error
    }
    return length;
  }

  static int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    // Through a proxy the CONNECT request goes out first; only the GET
    // itself ends the send step.
    auto* request = static_cast<CurlRequest*>(self);
    if (type == CURLINFO_HEADER_OUT && request->stage_ == Stage::kSending &&
        std::string_view(data, size).starts_with("GET "))
      request->stage_ = Stage::kAwaitingHeaders;
    return 0;
  }

  // Declared first so that it outlives the easy handle that points at it.
  CurlHeaderList headers_;
  CurlEasy easy_;
  CurlMulti multi_;
  CurlUrl url_;
  Stage stage_;
  std::optional<CURLcode> ended_;  // libcurl's result once the transfer has ended
  // The body of the read in progress, how much it may take and has taken.
  std::vector<std::uint8_t>* body_ = nullptr;
  std::size_t most_ = 0;
  std::size_t appended_ = 0;
  std::vector<std::uint8_t> spill_;  // the rest of a piece larger than a read
  BodyPages pages_;
  std::string location_;              // of the response being received
  bool length_beyond_count_ = false;  // its Content-Length passed 64 bits
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string* last_reason_ = nullptr;
};

class CurlConnection : public HttpsConnection {
 public:
  CurlConnection(Settings settings, std::string host, std::uint16_t port)
      : settings_(std::move(settings)), host_(std::move(host)), port_(port) {}

  std::expected<std::unique_ptr<HttpsRequest>, WindowsCode> open_request(
      std::string_view path) override {
    CurlUrl url(curl_url());
    CurlEasy easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!url || !easy || !multi)
      return std::unexpected(kNotEnoughMemory);

    // The path is read as WinHTTP reads an object name: query and all, after
    // a placeholder authority that the real host then replaces.
    const std::string whole = "https://placeholder" + std::string(path);
    if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK)
      return std::unexpected(kInvalidUrl);
    // A host that libcurl will not take is a name that nothing resolves;
    // WinHTTP finds that out when it sends, and so does send() here. An
    // empty host would only remove the placeholder, so it counts as refused.
    const bool host_refused =
        host_.empty() || curl_url_set(url.get(), CURLUPART_HOST, host_.c_str(), 0) != CURLUE_OK;
    // Port 0 asks WinHTTP for the scheme's default port.
    if (port_ != 0 &&
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(port_).c_str(), 0) != CURLUE_OK)
      return std::unexpected(kInvalidUrl);

    auto request = std::make_unique<CurlRequest>(std::move(easy), std::move(multi), std::move(url),
                                                 host_refused);
    if (auto configured = request->configure(settings_); !configured)
      return std::unexpected(configured.error());
    return request;
  }

 private:
  Settings settings_;
  std::string host_;
  std::uint16_t port_;
};

class CurlSession : public HttpsSession {
 public:
  CurlSession(std::string agent, CurlTransportOptions options) {
    settings_.agent = std::move(agent);
    settings_.options = std::move(options);
  }

  bool set_timeouts(const TransferTimeouts& timeouts) override {
    settings_.timeouts = timeouts;
    return true;
  }

  // Like WinHttpConnect, this only records where to go.
  std::expected<std::unique_ptr<HttpsConnection>, WindowsCode> connect(
      std::string_view host, std::uint16_t port) override {
    return std::make_unique<CurlConnection>(settings_, std::string(host), port);
  }

 private:
  Settings settings_;
};

class CurlTransport : public HttpsTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {}

  std::expected<std::unique_ptr<HttpsSession>, WindowsCode> open_session(
      std::string_view agent) override {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
      return fail(initialised, CurlPhase::kSend);
    return std::make_unique<CurlSession>(std::string(agent), options_);
  }

 private:
  CurlTransportOptions options_;
};

}  // namespace

std::unique_ptr<HttpsTransport> make_curl_transport() {
  return make_curl_transport({});
}

std::unique_ptr<HttpsTransport> make_curl_transport(CurlTransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace zefora
