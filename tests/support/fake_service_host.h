// Test doubles of the service host's two outside parties: a service control
// manager that records every status report and injects control codes, and
// an event log that keeps its notes. Thread-safe: the service thread
// reports while the test thread waits and injects.
#ifndef VELMARIN_TESTS_SUPPORT_FAKE_SERVICE_HOST_H_
#define VELMARIN_TESTS_SUPPORT_FAKE_SERVICE_HOST_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/service_control_manager.h"

namespace testing_support {

class TFakeServiceControlManager : public host::ServiceControlManager {
 public:
  base::TStatus RegisterControlHandler(host::TControlHandler handler) override {
    std::lock_guard lock(fMutex);
    fHandler = std::move(handler);
    return base::TStatus::Ok();
  }
  base::TStatus SetServiceStatus(const host::TServiceStatus& status) override {
    {
      std::lock_guard lock(fMutex);
      fReports.push_back(status);
    }
    fReported.notify_all();
    return base::TStatus::Ok();
  }

  // Calls the registered handler, as the manager would on its own thread.
  void Inject(uint32_t code) {
    host::TControlHandler handler;
    {
      std::lock_guard lock(fMutex);
      handler = fHandler;
    }
    handler(code);
  }
  // Waits (at most 20 s) until `count` reports were made; false on time-out.
  bool WaitReports(size_t count) {
    std::unique_lock lock(fMutex);
    return fReported.wait_for(lock, std::chrono::seconds(20), [&] { return fReports.size() >= count; });
  }
  // The reports so far, one "state/controls/checkpoint/hint" each, joined by " ".
  std::string Reports() {
    std::lock_guard lock(fMutex);
    std::string text;
    for (const host::TServiceStatus& report : fReports) {
      if (!text.empty()) text += ' ';
      text += std::to_string(report.fCurrentState) + "/" + std::to_string(report.fControlsAccepted) + "/" +
              std::to_string(report.fCheckPoint) + "/" + std::to_string(report.fWaitHint);
    }
    return text;
  }

 private:
  std::mutex fMutex;
  std::condition_variable fReported;
  host::TControlHandler fHandler;
  std::vector<host::TServiceStatus> fReports;
};

class TFakeEventLog : public host::EventLog {
 public:
  void Write(host::TEventType type, std::string_view text) override {
    std::lock_guard lock(fMutex);
    fNotes.push_back((type == host::TEventType::etError     ? "E "
                      : type == host::TEventType::etWarning ? "W "
                                                            : "S ") +
                     std::string(text));
  }
  // "S <text>" for successes, "E <text>" for errors, in order.
  std::vector<std::string> Notes() {
    std::lock_guard lock(fMutex);
    return fNotes;
  }

 private:
  std::mutex fMutex;
  std::vector<std::string> fNotes;
};

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_FAKE_SERVICE_HOST_H_
