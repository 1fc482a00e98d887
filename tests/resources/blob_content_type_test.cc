/*
 * Checks that a blob's content type is read from its leading bytes, with application/octet-stream
 * for bytes that match no known signature.
 */
#include "resources/blob_content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace resources {
namespace {

using namespace std::string_literals;

TEST(BlobContentTypeTest, RecognisesSignatures) {
  struct {
    // The s suffix keeps the zero bytes, at which a plain C string would end. The MP4 entry is
    // split into two literals because an f right after \x18 would be read as part of the hex
    // escape.
    std::string fBytes;
    const char* fType;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"PK\x05\x06"s + std::string(18, '\0'), "application/zip"},
      {"\x1f\x8b\x08\0"s, "application/gzip"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s, "image/bmp"},
      {"\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
      {"II*\0\x08\0\0\0"s, "image/tiff"},
      {"MM\0*\0\0\0\x08"s, "image/tiff"},
      {"ID3\x04\0\0"s, "audio/mpeg"},
      {"\xff\xfb\x90\x64"s, "audio/mpeg"},
      {"\0\0\0\x18"
       "ftypmp42"s,
       "video/mp4"},
      {"OggS\0\x02"s, "audio/ogg"},
      {"<?xml version=\"1.0\"?>"s, "application/xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlobContentType(c.fBytes), c.fType) << c.fType;
}

TEST(BlobContentTypeTest, FallsBackToOctetStream) {
  // Near misses: BMW begins like a bitmap, RIFF needs a known form name at byte 8, and signatures
  // cut short, such as PK or a single ff byte, must not match.
  const std::string others[] = {""s,
                                "hello"s,
                                "BMW is a car"s,
                                "RIFF\0\0\0\0XXXX"s,
                                "\x89PN"s,
                                "PK"s,
                                "\xff"s,
                                "\0\0\0\x18"
                                "ftx"s};
  for (const std::string& bytes : others) EXPECT_EQ(BlobContentType(bytes), "application/octet-stream") << bytes;
}

}  // namespace
}  // namespace resources
