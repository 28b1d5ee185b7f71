// CT logs for the unit tests, built byte by byte: version 7, 8 and 9 headers
// and QSO records, with every field at its offset.
#ifndef CT2KESTRIX_TESTS_CT_LOGS_H_
#define CT2KESTRIX_TESTS_CT_LOGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes `bytes` over `block` from `offset` on.
inline void put(std::string& block, std::size_t offset, std::string_view bytes) {
  block.replace(offset, bytes.size(), bytes);
}

// Writes the low `width` bytes of `value` at `offset`, least significant first.
inline void putLe(std::string& block, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    block[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

// A version 8 header: 1024 bytes, the version text at 32, the operator at 48,
// the contest code at 256, the mode code at 257. With "9." in the version
// text, the start of a version 9 header (the 3072 skipped bytes follow it).
inline std::string v8Header(std::string_view version, std::string_view op, std::uint8_t contest,
                            std::uint8_t mode) {
  std::string block(1024, '\0');
  put(block, 32, version);
  put(block, 48, op);
  block[256] = static_cast<char>(contest);
  block[257] = static_cast<char>(mode);
  return block;
}

// The 3072 bytes a version 9 log has after its first 1024: skipped unread, so
// they hold version texts, code bytes and no NUL.
inline std::string v9SkippedBlock() {
  std::string block;
  while (block.size() < 3072) block += "8.9.\xff\x07\x09";
  block.resize(3072);
  return block;
}

inline std::string v9Header(std::string_view version, std::string_view op, std::uint8_t contest,
                            std::uint8_t mode) {
  return v8Header(version, op, contest, mode) + v9SkippedBlock();
}

// A version 7 header: 398 bytes, the version text at 12, the operator at 20,
// the contest text at 162, the mode text at 167. The mode text is written
// after the contest text, so a contest text longer than 5 bytes loses its end
// to it.
inline std::string v7Header(std::string_view version, std::string_view op, std::string_view contest,
                            std::string_view mode) {
  std::string block(398, '\0');
  put(block, 12, version);
  put(block, 20, op);
  put(block, 162, contest);
  put(block, 167, mode);
  return block;
}

// One QSO's fields as a record stores them.
struct Qso {
  std::string call;
  std::string exchange;
  std::uint8_t band = 0;
  std::uint8_t mode = 0;
  std::uint8_t flags = 0;
  std::int16_t received = 0;
  std::uint32_t frequency1 = 0;
  std::uint32_t frequency2 = 0;
  std::int32_t time = 0;
};

// A version 8/9 record of 50 bytes. Texts longer than their field are cut to
// it, without a NUL. The bytes no one interprets (27, 30 to 33, 46 to 49) are
// `unused`.
inline std::string v8Record(const Qso& q, char unused = '\xee') {
  std::string record(50, unused);
  put(record, 0, std::string(16, '\0'));
  put(record, 0, std::string_view(q.call).substr(0, 16));
  put(record, 16, std::string(8, '\0'));
  put(record, 16, std::string_view(q.exchange).substr(0, 8));
  record[24] = static_cast<char>(q.band);
  record[25] = static_cast<char>(q.mode);
  record[26] = static_cast<char>(q.flags);
  putLe(record, 28, static_cast<std::uint16_t>(q.received), 2);
  putLe(record, 34, q.frequency1, 4);
  putLe(record, 38, q.frequency2, 4);
  putLe(record, 42, static_cast<std::uint32_t>(q.time), 4);
  return record;
}

// A version 7 record of 37 bytes. Band and mode go to the low and high four
// bits of byte 15; texts longer than their field are cut to it.
inline std::string v7Record(const Qso& q) {
  std::string record(37, '\0');
  putLe(record, 0, static_cast<std::uint16_t>(q.received), 2);
  putLe(record, 2, q.frequency1, 4);
  putLe(record, 6, q.frequency2, 4);
  putLe(record, 10, static_cast<std::uint32_t>(q.time), 4);
  record[14] = static_cast<char>(q.flags);
  record[15] = static_cast<char>((q.mode << 4 | q.band) & 0xff);
  put(record, 16, std::string_view(q.call).substr(0, 14));
  put(record, 30, std::string_view(q.exchange).substr(0, 7));
  return record;
}

#endif  // CT2KESTRIX_TESTS_CT_LOGS_H_
