/*
 * Spawns the Python mock with pipes on its standard input and output, then learns its two ports
 * and the CA path from the one JSON line it prints. Script, AnswerAll, Requests, ClearRequests and
 * ReleaseHanging all go through Control, which sends one HTTP request to the control port. Both
 * ports stay 0 until that line has been accepted, so a failed start shows as Started() false and
 * as Control returning 0. Close stops and reaps the child, whether or not the start succeeded.
 */
#include "support/mock_gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "json/reader.h"
#include "support/wire_client.h"

extern char** environ;

namespace testing_support {
namespace {

// Making the certificates and starting Python take well under a second;
// this only bounds a broken start.
constexpr int kStartTimeoutMs = 30000;

// Reads one line from `fd` within `timeout_ms`; nullopt on time-out or end.
std::optional<std::string> ReadLine(int fd, int timeout_ms) {
  // Reads byte by byte, so nothing after the newline is taken from the pipe. A last line without a
  // newline is dropped: end of input gives nullopt.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiter{fd, POLLIN, 0};
    // A time-out or an interrupting signal leads back to the deadline check, so the total wait
    // stays bounded however often poll returns early.
    if (::poll(&waiter, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Takes the result of Find directly: an absent member (null) and one that is not a string both
// become "".
std::string Text(const json::TValue* value) {
  return value != nullptr && value->IsString() ? value->AsString() : std::string();
}

}  // namespace

std::string TRecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : fHeaders) {
    if (base::EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

// Tells an absent header from one sent with an empty value; Header returns "" for both.
bool TRecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : fHeaders) {
    if (base::EqualsIgnoreCase(header.first, name)) return true;
  }
  return false;
}

TMockGateway::TMockGateway(TMockGatewayOptions options) : fFolder(std::make_unique<TTempFolder>("velmarin-mock")) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps our pipe ends out of the child; the dup2 actions below make copies without the
  // flag. Otherwise the child would hold the write end of its own standard input, and closing
  // fStdin would not give it end of input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  const std::string script = std::string(VELMARIN_SOURCE_DIR) + "/tests/support/mock_gateway.py";
  const std::string folder = fFolder->Path().string();
  // Debian's interpreter (scripts/install-deps installs it) starts in a
  // fraction of the time that a version manager's shim on PATH takes.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python, script, "--dir", folder};
  if (options.fUntrustedCertificate) args.emplace_back("--untrusted");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, python, &actions, nullptr, argv.data(), environ);
  // The child now has its own copies, so its pipe ends are closed here. If out_pipe[1] stayed
  // open, a child that died early would keep ReadLine waiting for the full time-out instead of
  // ending it at once.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return;
  }
  // Stored before the ready line is read, so that Close still ends and reaps a child whose start
  // fails further down.
  fPid = pid;
  fStdin = in_pipe[1];

  std::optional<std::string> line = ReadLine(out_pipe[0], kStartTimeoutMs);
  ::close(out_pipe[0]);
  if (!line) return;
  std::optional<json::TValue> ready = json::ParseValue(*line);
  if (!ready || !ready->IsObject()) return;
  const json::TValue* port = ready->Find("port");
  const json::TValue* control = ready->Find("control_port");
  fCaFile = Text(ready->Find("ca_file"));
  // Both ports are checked before either is stored; a line with only one of them leaves both at 0.
  if (port == nullptr || !port->IsInteger() || control == nullptr || !control->IsInteger()) return;
  fControlPort = static_cast<uint16_t>(control->AsInteger());
  fPort = static_cast<uint16_t>(port->AsInteger());
}

TMockGateway::~TMockGateway() { Close(); }

void TMockGateway::Close() {
  if (fStdin >= 0) {
    ::close(fStdin);
    fStdin = -1;
  }
  // The wait has no time limit and is repeated when a signal interrupts it. Resetting fPid makes a
  // second Close, such as the destructor's, do nothing.
  if (fPid > 0) {
    ::kill(fPid, SIGTERM);
    int status = 0;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fPid = -1;
  }
}

std::string TMockGateway::HostPort() const { return "127.0.0.1:" + std::to_string(fPort); }

std::string TMockGateway::Url(std::string_view path) const {
  std::string url = "https://" + HostPort();
  url.append(path);
  return url;
}

// Each call uses a fresh connection. `reply_body` is written only when a whole reply was read, so
// on a return of 0 it keeps its old content.
int TMockGateway::Control(std::string_view method, std::string_view path, std::string_view body,
                          std::string* reply_body) {
  if (fControlPort == 0) return 0;
  wire::TWireClient client(fControlPort);
  if (!client.Connected()) return 0;
  std::string request(method);
  request.append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: ");
  request.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  wire::TReply reply;
  if (!client.Send(request) || !client.ReadReply(reply)) return 0;
  if (reply_body != nullptr) *reply_body = std::move(reply.fBody);
  return reply.fStatus;
}

bool TMockGateway::Script(std::string_view script_json) {
  return Control("PUT", "/script", script_json, nullptr) == 204;
}

bool TMockGateway::AnswerAll(std::string_view answer_json) {
  // The answer is pasted in unparsed and must be one complete JSON value: {} becomes
  // {"default":{}}.
  std::string script = "{\"default\":";
  script.append(answer_json).append("}");
  return Script(script);
}

// A failed control request also gives an empty list, just like a mock that has recorded nothing.
std::vector<TRecordedRequest> TMockGateway::Requests() {
  std::vector<TRecordedRequest> requests;
  std::string body;
  if (Control("GET", "/requests", {}, &body) != 200) return requests;
  std::optional<json::TValue> records = json::ParseValue(body);
  if (!records || !records->IsArray()) return requests;
  for (const json::TValue& record : records->AsArray()) {
    TRecordedRequest request;
    request.fMethod = Text(record.Find("method"));
    request.fPath = Text(record.Find("path"));
    request.fVersion = Text(record.Find("version"));
    if (const json::TValue* port = record.Find("client_port"); port != nullptr && port->IsInteger()) {
      request.fClientPort = static_cast<int>(port->AsInteger());
    }
    if (const json::TValue* headers = record.Find("headers"); headers != nullptr && headers->IsArray()) {
      // Headers come as an array of [name, value] pairs, which keeps their order and repeated
      // names. An entry that is not two strings is skipped.
      for (const json::TValue& pair : headers->AsArray()) {
        if (pair.IsArray() && pair.AsArray().size() == 2 && pair.AsArray()[0].IsString() &&
            pair.AsArray()[1].IsString()) {
          request.fHeaders.emplace_back(pair.AsArray()[0].AsString(), pair.AsArray()[1].AsString());
        }
      }
    }
    // Base64 carries body bytes that JSON text could not; a value that does not decode gives an
    // empty body.
    request.fBody = base::Base64Decode(Text(record.Find("body_b64"))).value_or(std::string());
    requests.push_back(std::move(request));
  }
  return requests;
}

void TMockGateway::ClearRequests() { (void)Control("DELETE", "/requests", {}, nullptr); }

void TMockGateway::ReleaseHanging() { (void)Control("POST", "/release", {}, nullptr); }

}  // namespace testing_support
