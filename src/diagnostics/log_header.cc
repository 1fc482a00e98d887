/*
 * Gathers facts about the executable, host, user, processor, system and environment and joins them
 * into the text that begins a log file. LogHeader calls one small helper for each fact. The
 * helpers that ask the system put "unknown" or zeros where a query fails, so a header comes out
 * even on a machine that withholds some of them. Nothing is cached: each call reads the system
 * again.
 */
#include "diagnostics/log_header.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdint>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "diagnostics/line_format.h"

extern char** environ;

#ifndef VELMARIN_VERSION
#define VELMARIN_VERSION "0.0.0"
#endif

namespace diagnostics {

namespace {

std::string ExecutablePath() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A path
  // longer than 4095 bytes is cut.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("unknown");
}

// Major, minor, release and build, the build being 0 when the version names
// only three.
std::string FileVersion() {
  std::string version = VELMARIN_VERSION;
  size_t dots = 0;
  for (char c : version) dots += c == '.';
  for (; dots < 3; ++dots) version += ".0";
  return version;
}

// The executable's last-write time, local: when this build was made.
std::string BuildDate(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "unknown";
  tm local{};
  localtime_r(&info.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string HostName() {
  // The zeroed buffer and the size less one keep the name terminated even when gethostname cuts a
  // long name without ending it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

std::string UserName() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A user id without a passwd entry returns 0 with found left null, hence both checks. The name
  // points into buffer, so it must be copied into the returned string before this function ends.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "unknown";
  return found->pw_name;
}

// The "0" defaults stand when /proc/cpuinfo lacks a field, so the CPU text keeps its shape.
struct TProcessor {
  std::string fName;
  std::string fFamily = "0";
  std::string fModel = "0";
  std::string fStepping = "0";
};

// The first processor's description in /proc/cpuinfo.
TProcessor ReadProcessor() {
  TProcessor processor;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // A blank line ends the first processor's block; reading on would let later processors
    // overwrite its values.
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = base::Trim(std::string_view(line).substr(0, colon));
    const std::string value(base::Trim(std::string_view(line).substr(colon + 1)));
    if (key == "model name")
      processor.fName = value;
    else if (key == "cpu family")
      processor.fFamily = value;
    else if (key == "model")
      processor.fModel = value;
    else if (key == "stepping")
      processor.fStepping = value;
  }
  if (processor.fName.empty()) {
    utsname names{};
    processor.fName = uname(&names) == 0 ? names.machine : "unknown";
  }
  return processor;
}

// 17 bytes of processor feature flags, in memory order: CPUID leaf 1 EDX and
// ECX, leaf 7 EBX and ECX, and the low byte of leaf 7 EDX (zeros where the
// processor has no CPUID).
std::string FeatureFlags() {
  uint32_t words[5] = {};
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Returns 0 when the processor does not offer the leaf; the words then keep their zeros and the
  // text its length of 34 digits.
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    words[0] = d;
    words[1] = c;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    words[2] = b;
    words[3] = c;
    words[4] = d;
  }
#endif
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string flags;
  for (size_t i = 0; i < 17; ++i) {
    // Takes the low byte of each word first: i = 5 reads word 1 shifted by 8 bits, and i = 16 the
    // low byte of word 4.
    const uint8_t byte = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    flags += kHex[byte >> 4];
    flags += kHex[byte & 15];
  }
  return flags;
}

std::string CpuText() {
  const TProcessor processor = ReadProcessor();
  const std::string description =
      std::to_string(std::thread::hardware_concurrency()) + " x " + processor.fName + " (x86)";
  std::string cpu;
  for (char c : description) {
    // Drops blanks, control characters and colons, so "8 x Some CPU (x86)" becomes
    // "8xSomeCPU(x86)" and the colon added before the feature flags is the one separator of its
    // kind in the description. The unsigned cast keeps bytes above 127, which a signed char would
    // make negative.
    if (static_cast<unsigned char>(c) > 32 && c != ':') cpu += c;
  }
  utsname names{};
  const std::string architecture = uname(&names) == 0 ? names.machine : "unknown";
  return cpu + "*" + architecture + "-" + processor.fFamily + "-" + processor.fModel + "." + processor.fStepping + ":" +
         FeatureFlags();
}

std::string OsText() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + ".0=" + names.release;
}

// The monotonic clock counts nanoseconds.
constexpr std::string_view kClockFrequency = "1000000000";

}  // namespace

std::string EnvironmentLine(const char* const* environment) {
  std::string line = "Environment variables=";
  bool first = true;
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.empty() || text.front() == '=') continue;
    if (!first) line += '\t';
    // Cleared only once an entry is really written, so skipped entries leave no stray tab at the
    // start.
    first = false;
    const size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    AppendSanitized(line, name);
    // An entry without '=' is written as a bare name; substr took the whole text as its name.
    if (equals == std::string_view::npos) continue;
    line += '=';
    // A libpq connection string may carry a password in any of its forms.
    if (IsSecretName(name) || base::EqualsIgnoreCase(name, "VELMARIN_PG")) {
      line += "***";
    } else {
      // Whatever the name, a value may carry credentials (a database URL).
      std::string value;
      // Masking runs on the raw value, before control characters are replaced, and goes through a
      // separate string because line already holds the earlier variables.
      AppendMaskedCredentials(value, text.substr(equals + 1));
      AppendSanitized(line, value);
    }
  }
  return line;
}

std::string LogHeader(const timespec& utc) {
  const std::string path = ExecutablePath();
  std::string header = path + " " + FileVersion() + " (" + BuildDate(path) + ")\n";
  header += "Host=" + HostName() + " User=" + UserName() + " CPU=" + CpuText() + " OS=" + OsText() +
            " Wow64=0 Freq=" + std::string(kClockFrequency) + "\n";
  header += EnvironmentLine(environ);
  header += "\nTDiagLog 1.0.0 ";
  tm parts{};
  gmtime_r(&utc.tv_sec, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  header += stamp;
  // The first newline ends the time stamp's line, the second makes the empty line that closes the
  // header.
  header += "\n\n";
  return header;
}

}  // namespace diagnostics
