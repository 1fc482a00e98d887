// TCapturingLog: a log sink that keeps every line written while it is
// installed (from construction to destruction), whatever its level, for a
// test to search.
#ifndef VELMARIN_TESTS_SUPPORT_CAPTURING_LOG_H_
#define VELMARIN_TESTS_SUPPORT_CAPTURING_LOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/log_interface.h"

namespace testing_support {

class TCapturingLog : public diagnostics::TLogSink {
 public:
  TCapturingLog() { diagnostics::SetLog(this); }
  ~TCapturingLog() override { diagnostics::SetLog(nullptr); }
  TCapturingLog(const TCapturingLog&) = delete;
  TCapturingLog& operator=(const TCapturingLog&) = delete;

  bool IsEnabled(diagnostics::TLogLevel) const override { return true; }
  void Write(diagnostics::TLogLevel level, std::string_view text) override {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.emplace_back(level, std::string(text));
  }
  // Lines at `level` that start with `prefix`.
  std::vector<std::string> Lines(diagnostics::TLogLevel level, std::string_view prefix) {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<std::string> found;
    for (const auto& [line_level, text] : fLines) {
      if (line_level == level && text.starts_with(prefix)) found.push_back(text);
    }
    return found;
  }
  // Every line, each followed by LF.
  std::string Text() {
    std::lock_guard<std::mutex> lock(fLock);
    std::string text;
    for (const auto& line : fLines) text.append(line.second).push_back('\n');
    return text;
  }

 private:
  std::mutex fLock;
  std::vector<std::pair<diagnostics::TLogLevel, std::string>> fLines;
};

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_CAPTURING_LOG_H_
