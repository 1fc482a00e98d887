#include "gateways/curl_https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

namespace gateways {
namespace {

using TClock = std::chrono::steady_clock;

// libcurl's global state is set up once for the process and never torn
// down: transfers may run on any thread until the process ends.
CURLcode GlobalInitOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Everything one transfer's callbacks share; lives on Execute's stack.
struct TTransfer {
  THttpsResponse& fResponse;
  size_t fMaxAnswerBytes;
  TClock::duration fIdleLimitBeforeProgress;
  TClock::duration fIdleLimit;
  TClock::time_point fLastProgress = TClock::now();
  curl_off_t fLastDownloaded = 0, fLastUploaded = 0;
  bool fProgressSeen = false;
  bool fTimedOut = false;
  bool fTooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (transfer.fResponse.fBody.size() + bytes > transfer.fMaxAnswerBytes) {
    transfer.fTooLarge = true;
    return 0;  // aborts the transfer
  }
  transfer.fResponse.fBody.append(data, bytes);
  return bytes;
}

// Each response (interim, proxy CONNECT, redirect, final) starts with its
// status line; only the last one's lines are kept.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& response = static_cast<TTransfer*>(user)->fResponse;
  const size_t bytes = size * count;
  const std::string_view line = WithoutLineEnd(std::string_view(data, bytes));
  if (line.starts_with("HTTP/")) {
    response.fHeaderLines.clear();
    response.fStatusLine.assign(line);
    response.fReasonPhrase.clear();
    // "HTTP/x.y 503 Service Unavailable": the reason is after the second blank.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) response.fReasonPhrase.assign(line.substr(second + 1));
  } else if (!line.empty()) {
    response.fHeaderLines.emplace_back(line);
  }
  return bytes;
}

// The response time-out counts from the last byte that moved either way, so
// a gateway that trickles its answer is not cut, and one that goes silent
// is. Before anything moved, the connection's own time-out comes first.
int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const TClock::time_point now = TClock::now();
  if (downloaded != transfer.fLastDownloaded || uploaded != transfer.fLastUploaded) {
    transfer.fLastDownloaded = downloaded;
    transfer.fLastUploaded = uploaded;
    transfer.fLastProgress = now;
    transfer.fProgressSeen = true;
    return 0;
  }
  const TClock::duration limit = transfer.fProgressSeen ? transfer.fIdleLimit : transfer.fIdleLimitBeforeProgress;
  if (now - transfer.fLastProgress > limit) {
    transfer.fTimedOut = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

THttpVersion VersionOf(long curl_version) {
  switch (curl_version) {
    case CURL_HTTP_VERSION_1_0:
      return THttpVersion::kHttp10;
    case CURL_HTTP_VERSION_1_1:
      return THttpVersion::kHttp11;
    case CURL_HTTP_VERSION_2_0:
      return THttpVersion::kHttp2;
    case CURL_HTTP_VERSION_3:
      return THttpVersion::kHttp3;
    default:
      return THttpVersion::kUnknown;
  }
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TCurlHttpsClient::THandleDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

TCurlHttpsClient::TCurlHttpsClient(TCurlOptions options) : fOptions(std::move(options)) {}

TCurlHttpsClient::~TCurlHttpsClient() = default;

base::TStatus TCurlHttpsClient::Execute(const THttpsRequest& request, THttpsResponse& response) {
  response = THttpsResponse();
  if (CURLcode init = GlobalInitOnce(); init != CURLE_OK) {
    return base::TStatus::IoError(std::string("libcurl initialisation failed: ") + curl_easy_strerror(init));
  }
  const bool fresh = !fHandle;
  if (fresh) fHandle.reset(curl_easy_init());
  if (!fHandle) return base::TStatus::IoError("libcurl could not create a transfer handle");
  CURL* handle = fHandle.get();
  // Back to the defaults; the live connection and the cookie store stay.
  curl_easy_reset(handle);
  // The in-memory cookie store, once per handle: asking again on every call
  // would queue a cookie file name that a failed transfer never frees.
  if (fresh) curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");

  TSlist headers;
  for (const std::string& line : request.fHeaderLines) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return base::TStatus::IoError("out of memory for the request headers");
    (void)headers.release();
    headers.reset(grown);
  }
  // Only the caller's lines go out (beside Host and Content-Length): no
  // "Accept: */*" of the library's own, and no "Expect: 100-continue",
  // which would only add a round trip before a small body.
  for (const char* removal : {"Accept:", "Expect:"}) {
    if (HasHeader(request.fHeaderLines, std::string_view(removal, std::strlen(removal) - 1))) continue;
    curl_slist* grown = curl_slist_append(headers.get(), removal);
    if (grown == nullptr) return base::TStatus::IoError("out of memory for the request headers");
    (void)headers.release();
    headers.reset(grown);
  }

  TTransfer transfer{response, request.fMaxAnswerBytes, request.fConnectTimeout + request.fResponseTimeout,
                     request.fResponseTimeout};
  char error[CURL_ERROR_SIZE] = {};
  const char* protocols = request.fAllowPlainHttp ? "http,https" : "https";

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, request.fUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.fFollowRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (!fOptions.fCaFile.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, fOptions.fCaFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.fConnectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (request.fMethod == "GET" && request.fBody.empty()) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.fBody.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.fBody.size()));
    if (request.fMethod != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.fMethod.c_str());
  }

  const CURLcode code = curl_easy_perform(handle);

  long status = 0;
  long version = 0;
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  response.fStatusCode = static_cast<int>(status);
  response.fVersion = VersionOf(version);
  if (content_type != nullptr) response.fContentType = content_type;
  // The handle keeps pointers to these until the next transfer; clear them
  // so that nothing dangles once this call's locals are gone.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) return base::TStatus::Ok();
  if (transfer.fTimedOut) {
    return base::TStatus::IoError("Operation timed out: no answer within " +
                                  std::to_string(request.fResponseTimeout.count()) + " milliseconds");
  }
  if (transfer.fTooLarge) {
    return base::TStatus::TooLarge("The answer is larger than " + std::to_string(request.fMaxAnswerBytes) + " bytes");
  }
  return base::TStatus::IoError(error[0] != '\0' ? std::string(WithoutLineEnd(error)) : curl_easy_strerror(code));
}

}  // namespace gateways
