// TMockGateway: tests/support/mock_gateway.py started as a child process on
// ephemeral loopback ports, with its own test CA made by openssl in a fresh
// temporary folder. A test scripts the answers (by sequence, by path, or one
// default), lets its client call Url(...) trusting CaFile(), then reads the
// recorded requests with their exact header lines and body bytes.
//
// The process is stopped (by its pid) when the object goes away, or
// earlier by Close(), which cuts every open connection. Not thread-safe:
// drive it from the test's thread.
#ifndef VELMARIN_TESTS_SUPPORT_MOCK_GATEWAY_H_
#define VELMARIN_TESTS_SUPPORT_MOCK_GATEWAY_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace testing_support {

struct TMockGatewayOptions {
  // Serve a certificate of a CA other than CaFile(): clients must refuse it.
  bool fUntrustedCertificate = false;
};

struct TRecordedRequest {
  std::string fMethod;
  std::string fPath;
  std::string fVersion;
  int fClientPort = 0;                                        // the client's source port: tells connections apart
  std::vector<std::pair<std::string, std::string>> fHeaders;  // in order, names as sent
  std::string fBody;                                          // exact bytes
  // The first header named `name` (case ignored); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class TMockGateway {
 public:
  explicit TMockGateway(TMockGatewayOptions options = {});
  ~TMockGateway();
  TMockGateway(const TMockGateway&) = delete;
  TMockGateway& operator=(const TMockGateway&) = delete;

  // False when the process could not start; the other calls then fail.
  bool Started() const { return fPort != 0; }
  uint16_t Port() const { return fPort; }
  // "127.0.0.1:<port>", the form of VELMARIN_ADVERT_HOST.
  std::string HostPort() const;
  // "https://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path) const;
  // The test CA's PEM file, for VELMARIN_CA_FILE.
  const std::string& CaFile() const { return fCaFile; }

  // Replaces the script (see mock_gateway.py): a JSON object with
  // "sequence", "paths" and "default". False when the mock refused it.
  bool Script(std::string_view script_json);
  // Every request gets `answer_json` (one answer object).
  bool AnswerAll(std::string_view answer_json);
  // The requests recorded since the start or the last ClearRequests.
  std::vector<TRecordedRequest> Requests();
  void ClearRequests();
  // Ends every hanging or delayed answer (its connection closes).
  void ReleaseHanging();
  // Stops the process now; open connections are cut. Idempotent.
  void Close();

 private:
  // One request to the control port; the reply's status (0 on failure).
  int Control(std::string_view method, std::string_view path, std::string_view body, std::string* reply_body);

  std::unique_ptr<TTempFolder> fFolder;
  pid_t fPid = -1;
  int fStdin = -1;  // our end of the child's standard input
  uint16_t fPort = 0;
  uint16_t fControlPort = 0;
  std::string fCaFile;
};

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_MOCK_GATEWAY_H_
