/*
 * Sends one HTTP request through libcurl and turns what comes back into an HttpResponse or a
 * failure. `send` checks the time limit, address and headers, sets up one easy handle, then loops
 * once per hop: it resets the shared Transfer, runs `perform`, and either returns an answer or
 * follows a GET redirect by hand after checking the new address with `parse_url`. During each hop,
 * `on_header` and `on_body` fill the same Transfer through the pointer given to libcurl, and
 * `send` reads their flags afterwards to tell a deliberate stop, a cap or sink failure and a
 * libcurl error apart. `perform` wraps the transfer so that it ends early once the program starts
 * to end.
 */
#include "platform/linux/curl_http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/process_ending.hpp"

namespace tandrel::platform {

namespace {

// Checked before each redirect is followed, so a GET makes at most six requests: the first plus
// five redirects.
constexpr int kMaxRedirects = 5;

// Only these statuses are followed; 300 and 304 come back as answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// These deleters let unique_ptr free the libcurl objects on every early return from `send`.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State for one hop, shared by `send` and both callbacks. `send` clears the body, byte count,
// reason and header flags before each hop, and `on_header` clears `has_location` at each status
// line.
struct Transfer {
  CURL* handle = nullptr;
  HttpMethod method = HttpMethod::Get;
  BodyUse body_use = BodyUse::Read;
  const HttpRequest* request = nullptr;
  std::string body;
  // Body bytes of the current answer, whether kept or handed on.
  std::size_t received = 0;
  std::string reason;
  std::size_t max_body = 0;
  bool over_cap = false;
  bool sink_failed = false;
  // The current answer names a Location (a redirect that will be followed).
  bool has_location = false;
  // The final (non-1xx) status line and its headers have arrived.
  bool headers_done = false;
  long status = 0;
  // The transfer was stopped on purpose once the headers were in.
  bool stopped_after_headers = false;
};

// Whether the answer with this status is complete once its headers are in.
bool body_unwanted(const Transfer& t) {
  // A GET redirect is never stopped early: stopping it would make `send` return it as the answer
  // at the stopped-after-headers check instead of following it.
  if (t.method == HttpMethod::Get && is_redirect(t.status)) return false;
  switch (t.body_use) {
    case BodyUse::Read:
      return false;
    case BodyUse::ReadOnSuccess:
      return t.status < 200 || t.status > 299;
    case BodyUse::Skip:
      return true;
  }
  return false;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // This is the room left under the cap, computed without adding to `received`, so it cannot
  // overflow. Example: cap 1048576, 1048000 received, a piece of 1000 leaves room 576, so the
  // piece fails. Bodies of followed redirects count too.
  if (n > t->max_body - std::min(t->received, t->max_body)) {
    t->over_cap = true;
    return 0;  // aborts the transfer
  }
  t->received += n;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status <= 299;
  // A 3xx without a Location is not followed, so its body is kept as the answer's body.
  if (t->method == HttpMethod::Get && is_redirect(status) && t->has_location) {
    // A followed redirect's body is never read: counted, not kept.
  } else if (success && t->request->body_sink) {
    if (!t->request->body_sink(std::string_view(data, n))) {
      t->sink_failed = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  // Runs after the sink and skips empty pieces; libcurl reports -1 for an unknown length, which
  // becomes an empty optional.
  if (t->request->on_chunk && n > 0) {
    if (success) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      std::optional<std::uint64_t> announced;
      if (length >= 0) announced = static_cast<std::uint64_t>(length);
      t->request->on_chunk(announced, n);
    }
  }
  return n;
}

// Keeps the reason phrase of the latest status line ("HTTP/1.1 404 Not Found").
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A blank line ends one header block. Interim 1xx answers (such as 100 Continue) stay below 200,
  // so only the final answer sets `headers_done`.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->headers_done = true;
      t->status = status;
      if (body_unwanted(*t)) {
        t->stopped_after_headers = true;
        // Taking fewer bytes than offered makes libcurl fail with a write error; the flag lets
        // `send` treat this as a complete answer.
        return 0;  // stops the transfer; the answer is complete
      }
    }
    return n;
  }
  // Compares the lowered line with a lowercase pattern, so both "Location:" and "LOCATION:" mark a
  // redirect.
  constexpr std::string_view kLocation = "location:";
  if (line.size() >= kLocation.size() &&
      std::equal(kLocation.begin(), kLocation.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    t->has_location = true;
  }
  // Each status line starts a new answer, so the per-answer flags reset. For "HTTP/1.1 404 Not
  // Found\r\n" the spaces are at 8 and 12 and the reason is "Not Found"; "HTTP/2 200\r\n" has no
  // second space, so the reason stays empty.
  if (line.starts_with("HTTP/")) {
    t->headers_done = false;
    t->has_location = false;
    t->reason.clear();
    const auto code_at = line.find(' ');
    const auto reason_at =
        code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
    if (reason_at != std::string_view::npos) {
      std::string_view reason = line.substr(reason_at + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
        reason.remove_suffix(1);
      }
      t->reason = reason;
    }
  }
  return n;
}

// A CR or LF would split one header into several lines, and a NUL would cut the C string passed to
// curl_slist_append.
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != s.npos;
}

TandrelError failure(std::string text) {
  return TandrelError::other(std::move(text));
}

struct ParsedUrl {
  std::unique_ptr<CURLU, UrlDeleter> url;
  bool https = false;
};

// Parses the address and refuses what this client never sends: another
// scheme, or a user name or password in the address.
expected<ParsedUrl, TandrelError> parse_url(const std::string& url, bool https_only) {
  // `c_str` stops at a NUL, so libcurl would otherwise parse a shorter address than the one given.
  if (url.find('\0') != std::string::npos) return fail(failure("invalid address"));
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail(failure("out of memory"));
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(failure(fmt::format("invalid address: {}", curl_url_strerror(rc))));
  }
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fail(failure("invalid address"));
  }
  const std::string scheme_text = scheme;
  curl_free(scheme);
  // "https" always passes, and "http" passes only without `https_only`. Example: "http" with
  // `https_only` gives (false || true) && true, so it is refused.
  if ((scheme_text != "http" || https_only) && scheme_text != "https") {
    return fail(failure(fmt::format("unsupported scheme: {}", scheme_text)));
  }
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, 0) == CURLUE_OK) {
      curl_free(value);
      return fail(failure("addresses with credentials are not sent"));
    }
  }
  return ParsedUrl{std::move(u), scheme_text == "https"};
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The outcome of a request cut short because the program is ending.
constexpr CURLcode kEnded = CURLE_ABORTED_BY_CALLBACK;

// curl_easy_perform, except that it gives up at once (kEnded) when the
// program starts to end: a portal that never answers must not hold up Quit
// for the rest of the request's time limit.
CURLcode perform(CURL* h) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stays kEnded when the loop ends because the program is ending.
  CURLcode result = kEnded;
  {
    CURLM* m = multi.get();
    // The wakeup ends a pending poll at once instead of waiting up to its 1000 ms slice.
    EndingWatch watch([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (!process_ending()) {
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // When nothing is running, the result comes from this handle's DONE message; without one,
      // the hop counts as failed.
      if (running == 0) {
        int queued = 0;
        result = CURLE_FAILED_INIT;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
        }
        break;
      }
      if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Detached so that the easy handle can be used again for the next hop.
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

}  // namespace

// Global libcurl setup happens once per process, even with several clients built on several
// threads.
CurlHttpClient::CurlHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// When set, this file becomes CURLOPT_CAINFO for every request.
CurlHttpClient::CurlHttpClient(std::filesystem::path ca_file) : CurlHttpClient() {
  ca_file_ = std::move(ca_file);
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  // Refused up front; a zero or negative limit would leave no time for the first hop.
  if (request.timeout.count() <= 0) return fail(failure("invalid time limit"));
  auto url = parse_url(request.url, request.https_only);
  if (!url) return fail(url.error());
  // A request that starts on https stays on it: a redirect to plain http
  // would send the address (and what its query carries) in the clear.
  const bool https_only = request.https_only || url->https;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(failure("cannot create an HTTP handle"));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      return fail(failure("invalid request header"));
    }
    const std::string line = fmt::format("{}: {}", name, value);
    // On failure, the old list stays owned by `headers`. On success, `release` comes before
    // `reset` because `reset` would otherwise free the old head, which is still part of `grown`.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail(failure("out of memory"));
    (void)headers.release();
    headers.reset(grown);
  }
  if (request.method == HttpMethod::Post) {
    // No "Expect: 100-continue" round trip before the body.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (!grown) return fail(failure("out of memory"));
    (void)headers.release();
    headers.reset(grown);
  }

  Transfer transfer;
  transfer.handle = h;
  transfer.method = request.method;
  transfer.body_use = request.body_use;
  transfer.request = &request;
  transfer.max_body = request.max_body;
  // libcurl writes its error text here during `perform`; it is cleared before each hop so no
  // earlier message is reported.
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Redirects are followed here, one by one, so that every address is
  // checked like the first (scheme, no credentials).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // A declared length over the cap fails early; with ReadOnSuccess the cap
  // is left to the body callback, so that it counts as a body failure.
  if (request.body_use != BodyUse::ReadOnSuccess) {
    // A Content-Length over the cap fails with CURLE_FILESIZE_EXCEEDED before any body arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == HttpMethod::Get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl reads the POST body from this pointer during `perform`; `request` outlives the call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  using Clock = std::chrono::steady_clock;
  // One deadline covers all hops. Example: with 15000 ms and a first hop of 4000 ms, the second
  // hop gets about 11000 ms.
  const auto deadline = Clock::now() + request.timeout;
  auto current = std::move(url->url);
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(failure("request timed out"));
    // The handle reads its address from `current`, which stays alive until the next hop replaces
    // it.
    curl_easy_setopt(h, CURLOPT_CURLU, current.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    transfer.body.clear();
    transfer.received = 0;
    transfer.reason.clear();
    transfer.headers_done = false;
    transfer.stopped_after_headers = false;
    error_text[0] = '\0';

    const CURLcode rc = perform(h);
    // Both are checked, so a CURLE_ABORTED_BY_CALLBACK while the program keeps running is reported
    // as an ordinary failure.
    if (rc == kEnded && process_ending()) return fail(TandrelError::program_ending());
    // The nonzero code is the write error caused by `on_header` returning 0; the answer carries
    // only its status and reason.
    if (rc != CURLE_OK && transfer.stopped_after_headers) {
      HttpResponse response;
      response.status = static_cast<int>(transfer.status);
      response.reason = std::move(transfer.reason);
      return response;
    }
    std::string error;
    // The cap is reported first, then the sink, then libcurl's own text.
    if (transfer.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
      error = fmt::format("response body exceeds {} bytes", request.max_body);
    } else if (transfer.sink_failed) {
      error = "the body could not be stored";
    } else if (rc != CURLE_OK) {
      error = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    }
    if (!error.empty()) {
      // Only a 2xx answer whose headers arrived becomes an answer with `body_error`; its `body`
      // stays empty.
      if (request.body_use == BodyUse::ReadOnSuccess && transfer.headers_done &&
          transfer.status >= 200 && transfer.status <= 299) {
        HttpResponse response;
        response.status = static_cast<int>(transfer.status);
        response.reason = std::move(transfer.reason);
        response.body_error = std::move(error);
        return response;
      }
      return fail(failure(std::move(error)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A POST's 3xx, or a 3xx without a Location, falls through and is returned as the answer.
    if (request.method == HttpMethod::Get && is_redirect(status) && location != nullptr) {
      if (redirects == kMaxRedirects) return fail(failure("too many redirects"));
      // libcurl gives the target as an absolute address. It gets the same scheme and credential
      // checks as the first address, and the downgrade is refused just below with its own message.
      auto next = parse_url(location, request.https_only);
      if (!next) return fail(next.error());
      if (https_only && !next->https) {
        return fail(failure("refused a redirect from https to http"));
      }
      current = std::move(next->url);
      continue;
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.reason = std::move(transfer.reason);
    response.body = std::move(transfer.body);
    return response;
  }
}

}  // namespace tandrel::platform
