// TTempFolder: a fresh folder under the system's temporary folder, removed
// with everything in it when the object goes away.
#ifndef VELMARIN_TESTS_SUPPORT_TEMP_FOLDER_H_
#define VELMARIN_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TTempFolder {
 public:
  explicit TTempFolder(std::string_view prefix = "velmarin");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  // Path() / name, as text.
  std::string File(std::string_view name) const { return (fPath / name).string(); }

 private:
  std::filesystem::path fPath;
};

// The whole content of `path` ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_TEMP_FOLDER_H_
