/*
 * Decodes CT QSO records into QsoRecord: fieldText cuts a text at its first NUL, loadLe16 and
 * loadLe32 build little-endian numbers, and each decoder reads the fields at fixed offsets of a
 * 50-byte or 37-byte record.
 */
#include "ctlog/records.h"

#include <cstring>

std::string_view fieldText(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  // With no NUL in the first width bytes the view spans the whole field, so a full field never
  // runs into the next one.
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}

std::uint16_t loadLe16(const unsigned char* b) {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t loadLe32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Copies a text field of `width` bytes into `dest`, up to its first NUL.
// The rest of `dest` stays NUL.
template <std::size_t N>
static void copyTextToNul(std::array<char, N>& dest, const unsigned char* src, std::size_t width) {
  static_assert(N > 0, "a field of no bytes has no text to copy");
  // The smaller of width and N bounds the copy, so a 14-byte call leaves call[14] and call[15] as
  // NUL.
  std::string_view text = fieldText(reinterpret_cast<const char*>(src), width < N ? width : N);
  std::memcpy(dest.data(), text.data(), text.size());
}

QsoRecord decodeV8Record(const unsigned char* b) {
  QsoRecord r;
  // The text fields byte for byte: their text ends at the first NUL.
  std::memcpy(r.call.data(), b + 0, r.call.size());
  std::memcpy(r.exchange.data(), b + 16, r.exchange.size());
  r.bandCode = b[24];
  r.modeCode = b[25];
  r.flags = b[26];
  r.received = static_cast<std::int16_t>(loadLe16(b + 28));
  r.frequency1 = loadLe32(b + 34);
  r.frequency2 = loadLe32(b + 38);
  r.time = static_cast<std::int32_t>(loadLe32(b + 42));
  return r;
}

QsoRecord decodeV7Record(const unsigned char* b) {
  QsoRecord r;
  r.received = static_cast<std::int16_t>(loadLe16(b + 0));
  r.frequency1 = loadLe32(b + 2);
  r.frequency2 = loadLe32(b + 6);
  r.time = static_cast<std::int32_t>(loadLe32(b + 10));
  r.flags = b[14];
  r.bandCode = b[15] & 0x0f;
  // b[15] is unsigned, so the shift keeps only bits 4-7: 0x35 gives mode 3 here and band 5 above.
  r.modeCode = b[15] >> 4;
  copyTextToNul(r.call, b + 16, 14);
  copyTextToNul(r.exchange, b + 30, 7);
  return r;
}
