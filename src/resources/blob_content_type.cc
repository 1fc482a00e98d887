#include "resources/blob_content_type.h"

#include <array>

namespace resources {

namespace {

struct TSignature {
  size_t fOffset;
  std::string_view fMagic;
  std::string_view fContentType;
};

using namespace std::string_view_literals;

// Checked in order; longer or more specific signatures come before shorter
// ones that could also match (RIFF containers before nothing, MP4 "ftyp" at
// offset 4). Containers sharing a prefix are told apart by a second check
// in BlobContentType.
constexpr std::array<TSignature, 24> kSignatures = {{
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "\xff\xd8\xff"sv, "image/jpeg"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "PK\x05\x06"sv, "application/zip"},
    {0, "PK\x07\x08"sv, "application/zip"},
    {0, "\x1f\x8b"sv, "application/gzip"},
    {0, "II*\0"sv, "image/tiff"},
    {0, "MM\0*"sv, "image/tiff"},
    {0, "\0\0\1\0"sv, "image/x-icon"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\xff\xfb"sv, "audio/mpeg"},
    {0, "\xff\xf3"sv, "audio/mpeg"},
    {0, "\xff\xf2"sv, "audio/mpeg"},
    {4, "ftyp"sv, "video/mp4"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/flac"},
    {0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    {0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1a\x07"sv, "application/x-rar-compressed"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0, "<?xml"sv, "application/xml"},
}};

bool HasAt(std::string_view bytes, size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

}  // namespace

std::string_view BlobContentType(std::string_view bytes) {
  for (const TSignature& signature : kSignatures) {
    if (HasAt(bytes, signature.fOffset, signature.fMagic)) return signature.fContentType;
  }
  if (HasAt(bytes, 0, "RIFF")) {
    if (HasAt(bytes, 8, "WEBP")) return "image/webp";
    if (HasAt(bytes, 8, "WAVE")) return "audio/wav";
    if (HasAt(bytes, 8, "AVI ")) return "video/x-msvideo";
  }
  // "BM" alone starts too many texts: a bitmap file header also has its two
  // reserved words (bytes 6 to 9) at zero.
  if (HasAt(bytes, 0, "BM") && HasAt(bytes, 6, std::string_view("\0\0\0\0", 4))) return "image/bmp";
  return kDefaultBlobContentType;
}

}  // namespace resources
