// Base64 with the standard alphabet (A-Z a-z 0-9 + /, '=' padding).
// Pure functions, thread-safe.
#ifndef VELMARIN_BASE_BASE64_H_
#define VELMARIN_BASE_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Encodes with padding.
std::string Base64Encode(std::string_view bytes);
void AppendBase64(std::string& out, std::string_view bytes);

// Strict decoding: the length must be a multiple of four, every character
// in the alphabet, padding only at the end. nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

// The upload decoding: groups of four from the start, each giving three
// bytes; one to three characters after the last whole group are ignored;
// a final '=' in the last group drops one byte, and "==" drops two. Nothing
// is skipped or rejected: a character outside the alphabet counts as zero
// bits in its place. Never fails.
std::string Base64DecodeGroups(std::string_view text);

}  // namespace base

#endif  // VELMARIN_BASE_BASE64_H_
