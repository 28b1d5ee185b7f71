#include "ctlog/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Room for one record followed by bytes that belong to no field: a decoder
// that reads past the record's end picks them up.
using RecordBuffer = std::array<unsigned char, 64>;

RecordBuffer bufferWithTrailingJunk() {
  RecordBuffer b{};
  b.fill('Z');
  return b;
}

void putBytes(RecordBuffer& b, std::size_t offset, std::string_view bytes) {
  std::memcpy(b.data() + offset, bytes.data(), bytes.size());
}

std::string text(std::string_view view) { return std::string(view); }

// ---------------------------------------------------------------------------
// Version 8/9 records

TEST(DecodeV8Record, TakesEachFieldFromItsOffset) {
  // Every byte differs, so a field read from a wrong offset or in the wrong
  // byte order comes out with another value.
  RecordBuffer b = bufferWithTrailingJunk();
  putBytes(b, 0, "ABCDEFGHIJKLMNOP");  // call, 16 bytes, no NUL
  putBytes(b, 16, "abcdefgh");         // exchange, 8 bytes, no NUL
  for (std::size_t i = 24; i < kRecordSizeV8; ++i) b[i] = static_cast<unsigned char>(0x80 + i);

  const QsoRecord r = decodeV8Record(b.data());

  EXPECT_EQ(text(fieldText(r.call)), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(text(fieldText(r.exchange)), "abcdefgh");
  EXPECT_EQ(r.bandCode, 0x98);
  EXPECT_EQ(r.modeCode, 0x99);
  EXPECT_EQ(r.flags, 0x9A);
  EXPECT_EQ(r.received, -0x6264);        // bytes 28-29: 9C 9D
  EXPECT_EQ(r.frequency1, 0xA5A4A3A2u);  // bytes 34-37
  EXPECT_EQ(r.frequency2, 0xA9A8A7A6u);  // bytes 38-41
  EXPECT_EQ(r.time, -0x52535456);        // bytes 42-45: AA AB AC AD
}

TEST(DecodeV8Record, ExampleQso) {
  RecordBuffer b{};
  putBytes(b, 0, "N0CALL");
  putBytes(b, 16, "14");
  b[24] = 4;                            // 20 m in the HF band map
  b[25] = 1;                            // CW
  b[26] = 2;                            // working frequency is frequency2
  putBytes(b, 28, "\x57\x02");          // 599
  putBytes(b, 34, "\x1c\x03\xd6\x00");  // 14025500
  putBytes(b, 38, "\xf0\x8d\x97\x08");  // 144150000
  putBytes(b, 42, "\x80\xba\x2d\x2e");  // 774748800

  const QsoRecord r = decodeV8Record(b.data());

  EXPECT_EQ(text(fieldText(r.call)), "N0CALL");
  EXPECT_EQ(text(fieldText(r.exchange)), "14");
  EXPECT_EQ(r.bandCode, 4);
  EXPECT_EQ(r.modeCode, 1);
  EXPECT_EQ(r.flags, kFlagSecondFrequency);
  EXPECT_EQ(r.received, 599);
  EXPECT_EQ(r.frequency1, 14025500u);
  EXPECT_EQ(r.frequency2, 144150000u);
  EXPECT_EQ(r.time, 774748800);
}

struct TextFieldCase {
  const char* name;
  std::string_view bytes;  // written at the field's offset
  std::string_view expected;
};

TEST(DecodeV8Record, CallText) {
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  static const TextFieldCase kCases[] = {
      // Ends at the first NUL; what follows it in the field is not text.
      {"nul after six", std::string_view("N0CALL\0XYZ", 10), "N0CALL"},
      {"nul first", std::string_view("\0ABC", 4), ""},
      // A full field is the whole 16 bytes, not running into the exchange.
      {"sixteen bytes", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"fifteen bytes then nul", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
      // 8-bit bytes are text like any other.
      {"8-bit bytes", "F\xe9" "5\xff", "F\xe9" "5\xff"},
  };
  // clang-format on
  for (const TextFieldCase& c : kCases) {
    RecordBuffer b = bufferWithTrailingJunk();
    std::memset(b.data(), 0, 16);
    putBytes(b, 0, c.bytes);
    putBytes(b, 16, "EXCHANGE");  // 8 bytes, no NUL
    const QsoRecord r = decodeV8Record(b.data());
    EXPECT_EQ(text(fieldText(r.call)), c.expected) << c.name;
  }
}

TEST(DecodeV8Record, ExchangeText) {
  static const TextFieldCase kCases[] = {
      {"short", "14", "14"},
      {"nul after two", std::string_view("5N\0WX", 5), "5N"},
      {"empty", "", ""},
      // A full field is the whole 8 bytes, not running into the band code.
      {"eight bytes", "A 99 WWA", "A 99 WWA"},
  };
  for (const TextFieldCase& c : kCases) {
    RecordBuffer b = bufferWithTrailingJunk();
    putBytes(b, 0, "CALLSIGNCALLSIGN");
    std::memset(b.data() + 16, 0, 8);
    putBytes(b, 16, c.bytes);
    // Non-NUL bytes after the field.
    b[24] = '1';
    b[25] = '2';
    b[26] = '3';
    const QsoRecord r = decodeV8Record(b.data());
    EXPECT_EQ(text(fieldText(r.exchange)), c.expected) << c.name;
    EXPECT_EQ(text(fieldText(r.call)), "CALLSIGNCALLSIGN") << c.name;
  }
}

// ---------------------------------------------------------------------------
// Version 7 records

TEST(DecodeV7Record, TakesEachFieldFromItsOffset) {
  RecordBuffer b = bufferWithTrailingJunk();
  putBytes(b, 0, "\x01\x82");           // received
  putBytes(b, 2, "\x02\x03\x04\x85");   // frequency1
  putBytes(b, 6, "\x06\x07\x08\x89");   // frequency2
  putBytes(b, 10, "\x0a\x0b\x0c\x8d");  // time
  b[14] = 0x0E;                         // flags
  b[15] = 0x35;                         // mode 3, band 5
  putBytes(b, 16, "ABCDEFGHIJKLMN");    // call, 14 bytes, no NUL
  putBytes(b, 30, "abcdefg");           // exchange, 7 bytes, no NUL

  const QsoRecord r = decodeV7Record(b.data());

  EXPECT_EQ(r.received, -0x7DFF);
  EXPECT_EQ(r.frequency1, 0x85040302u);
  EXPECT_EQ(r.frequency2, 0x89080706u);
  EXPECT_EQ(r.time, -0x72F3F4F6);
  EXPECT_EQ(r.flags, 0x0E);
  EXPECT_EQ(r.bandCode, 5);
  EXPECT_EQ(r.modeCode, 3);
  EXPECT_EQ(text(fieldText(r.call)), "ABCDEFGHIJKLMN");
  EXPECT_EQ(text(fieldText(r.exchange)), "abcdefg");
}

TEST(DecodeV7Record, BandAndModeNibbles) {
  struct Case {
    const char* name;
    unsigned char byte15;
    std::uint8_t band;
    std::uint8_t mode;
  };
  static const Case kCases[] = {
      {"band 5 mode 3", 0x35, 5, 3},
      {"both zero", 0x00, 0, 0},
      {"band 4 mode 1", 0x14, 4, 1},
      {"band 2 mode 4", 0x42, 2, 4},
      // Every bit lands in one of the two codes.
      {"high nibble only", 0xF0, 0, 15},
      {"low nibble only", 0x0F, 15, 0},
      {"all bits", 0xFF, 15, 15},
  };
  for (const Case& c : kCases) {
    RecordBuffer b{};
    b[15] = c.byte15;
    const QsoRecord r = decodeV7Record(b.data());
    EXPECT_EQ(r.bandCode, c.band) << c.name;
    EXPECT_EQ(r.modeCode, c.mode) << c.name;
  }
}

TEST(DecodeV7Record, Numbers) {
  struct Case {
    const char* name;
    std::string_view bytes0To13;  // received, frequency1, frequency2, time
    std::int16_t received;
    std::uint32_t frequency1;
    std::uint32_t frequency2;
    std::int32_t time;
  };
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  static const Case kCases[] = {
      {"example qso",
       std::string_view("\x57\x02" "\x1c\x03\xd6\x00" "\xd8\xf7\x39\x00" "\x80\xba\x2d\x2e", 14),
       599, 14025500u, 3799000u, 774748800},
      {"all zero", std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 14), 0, 0u, 0u, 0},
      // All bits set: the largest frequencies, -1 for the signed numbers.
      {"all ones",
       "\xff\xff" "\xff\xff\xff\xff" "\xff\xff\xff\xff" "\xff\xff\xff\xff", -1,
       0xFFFFFFFFu, 0xFFFFFFFFu, -1},
      // A day before 1970.
      {"negative time",
       std::string_view("\x01\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\x80\xae\xfe\xff", 14),
       1, 0u, 0u, -86400},
      {"most negative",
       std::string_view("\x00\x80" "\x00\x00\x00\x80" "\x00\x00\x00\x80" "\x00\x00\x00\x80", 14),
       -32768, 0x80000000u, 0x80000000u, INT32_MIN},
      {"largest positive",
       std::string_view("\xff\x7f" "\x00\x00\x00\x00" "\x00\x00\x00\x00" "\xff\xff\xff\x7f", 14),
       32767, 0u, 0u, INT32_MAX},
  };
  // clang-format on
  for (const Case& c : kCases) {
    RecordBuffer b{};
    ASSERT_EQ(c.bytes0To13.size(), 14u) << c.name;
    putBytes(b, 0, c.bytes0To13);
    const QsoRecord r = decodeV7Record(b.data());
    EXPECT_EQ(r.received, c.received) << c.name;
    EXPECT_EQ(r.frequency1, c.frequency1) << c.name;
    EXPECT_EQ(r.frequency2, c.frequency2) << c.name;
    EXPECT_EQ(r.time, c.time) << c.name;
  }
}

TEST(DecodeV7Record, Texts) {
  struct Case {
    const char* name;
    std::string_view call;      // 14 bytes at offset 16
    std::string_view exchange;  // 7 bytes at offset 30
    std::string_view expectedCall;
    std::string_view expectedExchange;
  };
  // Laid out by hand, a case to a line or two, each field where the eye looks for it:
  // clang-format off
  static const Case kCases[] = {
      {"short texts", std::string_view("N0CALL\0\0\0\0\0\0\0\0", 14),
       std::string_view("14\0\0\0\0\0", 7), "N0CALL", "14"},
      // Bytes after the NUL are not part of the text.
      {"junk after nul", std::string_view("K1AB\0XYZXYZXYZ", 14), std::string_view("5N\0QRST", 7),
       "K1AB", "5N"},
      {"empty", std::string_view("\0BCDEFGHIJKLMN", 14), std::string_view("\0bcdefg", 7), "", ""},
      // Fields without a NUL: 14 and 7 bytes, never more, though the bytes
      // after them (the exchange, the end of the record) are not NUL.
      {"full fields", "ABCDEFGHIJKLMN", "abcdefg", "ABCDEFGHIJKLMN", "abcdefg"},
      {"8-bit bytes", std::string_view("F\xe9" "5\0\0\0\0\0\0\0\0\0\0\0", 14),
       std::string_view("\xb0\0\0\0\0\0\0", 7), "F\xe9" "5", "\xb0"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    ASSERT_EQ(c.call.size(), 14u) << c.name;
    ASSERT_EQ(c.exchange.size(), 7u) << c.name;
    RecordBuffer b = bufferWithTrailingJunk();
    std::memset(b.data(), 0, 16);
    putBytes(b, 16, c.call);
    putBytes(b, 30, c.exchange);
    const QsoRecord r = decodeV7Record(b.data());
    EXPECT_EQ(text(fieldText(r.call)), c.expectedCall) << c.name;
    EXPECT_EQ(text(fieldText(r.exchange)), c.expectedExchange) << c.name;
    // The copied texts keep their NUL inside the wider fields.
    EXPECT_EQ(r.call[14], '\0') << c.name;
    EXPECT_EQ(r.call[15], '\0') << c.name;
    EXPECT_EQ(r.exchange[7], '\0') << c.name;
  }
}

// ---------------------------------------------------------------------------
// Texts and numbers

TEST(FieldText, EndsAtNulOrFieldEnd) {
  struct Case {
    const char* name;
    std::string_view bytes;  // the field followed by bytes outside it
    std::size_t width;
    std::string_view expected;
  };
  static const Case kCases[] = {
      {"nul inside", std::string_view("AB\0CD", 5), 4, "AB"},
      {"nul first", std::string_view("\0ABC", 4), 4, ""},
      {"no nul within width", "ABCDEFGH", 4, "ABCD"},
      {"nul just past width", std::string_view("ABCD\0", 5), 4, "ABCD"},
      {"nul at last byte", std::string_view("ABC\0X", 5), 4, "ABC"},
      {"zero width", "ABC", 0, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(text(fieldText(c.bytes.data(), c.width)), c.expected) << c.name;
  }
}

TEST(LoadLe, LowByteFirst) {
  const unsigned char bytes[] = {0x01, 0x82, 0x03, 0xF4};
  EXPECT_EQ(loadLe16(bytes), 0x8201u);
  EXPECT_EQ(loadLe32(bytes), 0xF4038201u);
}

}  // namespace
