// The two records that travel through a conversion: QsoRecord, one QSO as
// the record readers decode it, and LogProfile, the log as its header
// describes it. The codes a log names its contest and mode by, and their
// rules, are in ctlog/code_tables.h.
//
// A version 8/9 CT QSO record is 50 bytes, little-endian:
//
//   offset  width  field
//        0     16  call        call sign worked, NUL-terminated or filling the field
//       16      8  exchange    received exchange, likewise
//       24      1  bandCode    CT band code; its meaning depends on contest and version
//       25      1  modeCode    mode of this QSO; 0 means the log's mode
//       26      1  flags       bit 1 (value 2): frequency2 is the working frequency
//       27      1  -           not interpreted
//       28      2  received    received report or serial number, signed
//       30      4  -           not interpreted
//       34      4  frequency1  hertz, unsigned
//       38      4  frequency2  hertz, unsigned
//       42      4  time        seconds since 1970-01-01 00:00:00, signed
//       46      4  -           not interpreted
//
// A version 7 CT QSO record is 37 bytes, little-endian:
//
//   offset  width  field
//        0      2  received
//        2      4  frequency1
//        6      4  frequency2
//       10      4  time
//       14      1  flags
//       15      1  bandCode in bits 0-3, modeCode in bits 4-7
//       16     14  call, NUL-terminated
//       30      7  exchange, NUL-terminated
#ifndef CT2KESTRIX_CTLOG_RECORDS_H_
#define CT2KESTRIX_CTLOG_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t kRecordSizeV7 = 37;
constexpr std::size_t kRecordSizeV8 = 50;

// One QSO, whatever the version of the log it came from.
struct QsoRecord {
  std::array<char, 16> call{};
  std::array<char, 8> exchange{};
  std::uint8_t bandCode = 0;
  std::uint8_t modeCode = 0;
  std::uint8_t flags = 0;
  std::int16_t received = 0;
  std::uint32_t frequency1 = 0;
  std::uint32_t frequency2 = 0;
  std::int32_t time = 0;
};

// Value of flags bit 1: the working frequency is frequency2.
constexpr std::uint8_t kFlagSecondFrequency = 2;

// A whole log: its version, contest and mode. The rules of its contest and
// mode stand in their rows (ctlog/code_tables.h).
struct LogProfile {
  std::uint8_t version = 0;
  std::uint8_t contest = 0;
  // The header's mode code, 0 to 255, or kModeNotNamed: a number beyond a
  // byte, for a version 7 header whose mode text names no mode.
  std::uint16_t mode = 0;
};

// The field's text: up to its first NUL, or the whole field.
std::string_view fieldText(const char* field, std::size_t width);
template <std::size_t N>
std::string_view fieldText(const std::array<char, N>& field) {
  return fieldText(field.data(), N);
}

// Little-endian numbers from bytes.
std::uint16_t loadLe16(const unsigned char* bytes);
std::uint32_t loadLe32(const unsigned char* bytes);

// Decodes one record of kRecordSizeV8 or kRecordSizeV7 bytes.
QsoRecord decodeV8Record(const unsigned char* bytes);
QsoRecord decodeV7Record(const unsigned char* bytes);

#endif  // CT2KESTRIX_CTLOG_RECORDS_H_
