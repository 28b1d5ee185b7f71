#include "output/qso_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "output/bands.h"
#include "output/text_format.h"

// The line is made in two steps. The first resolves the QSO's fields by the
// rules, from its record, its log's profile and the rows of its contest and
// mode: a rule changes there, and only there. The second lays the fields
// out in their columns.
//
// A converter writing a million lines spends its time in the second step.
// The line is first filled with blanks, so that each field is written as
// its text alone and its padding is only where the next field starts; text
// fields are copied eight bytes at a time; reports and two-digit numbers
// come from tables. Each of these fast paths stays because the benchmark
// shows that it pays; the figures are in docs/developing.md, under Speed and
// memory.

namespace {

// ---------------------------------------------------------------------------
// The rules

// A QSO's fields as its line shows them, but for the call sign and the
// exchange: those are the record's texts as they stand.
struct QsoFields {
  std::int32_t time;         // seconds since 1970-01-01 00:00:00 UTC
  double frequency;          // MHz
  const ModeRow* namedMode;  // the mode whose name the mode field shows
  std::int16_t sentReport;
  std::int16_t receivedReport;
  ExchangeColumn exchangeColumn;  // the column that shows the exchange
};

// The fields of the QSO's line; none when its band is not written.
std::optional<QsoFields> resolveQsoFields(const QsoRecord& record, const LogProfile& profile) {
  const ContestRow& contest = contestRow(profile.contest);
  const std::uint16_t modeCode = record.modeCode != kModeOfTheLog ? record.modeCode : profile.mode;
  const std::uint8_t band = resolveBand(contest, profile.version, record.bandCode);
  if (band == kBandSkip) return std::nullopt;

  QsoFields fields;
  fields.frequency = loggedFrequencyMhz(record);
  if (!frequencyInBand(fields.frequency, band)) {
    // Where the band and mode have no default, the stored frequency stands.
    fields.frequency = defaultFrequency(band, modeCode).value_or(fields.frequency);
  }

  const ModeRow& mode = modeRow(modeCode);
  fields.sentReport = mode.defaultReport;
  fields.receivedReport =
      contest.receivedReport == ReceivedReport::kDefault ? mode.defaultReport : record.received;
  // Written as FM, mode 3 keeps its own report and default frequency.
  fields.namedMode =
      contest.rtyName == RtyName::kFm && modeCode == kModeRty ? &kModes[kModeFm] : &mode;
  fields.exchangeColumn = contest.exchangeColumn;

  // Versions 8 and 9 keep their times kCtTimeShift ahead of UTC: taken
  // back with 32-bit wrap-around.
  fields.time = record.time;
  if (profile.version == 8 || profile.version == 9) {
    fields.time = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.time) -
                                            static_cast<std::uint32_t>(kCtTimeShift));
  }
  return fields;
}

// ---------------------------------------------------------------------------
// The layout

// The fields' widths, in the order of the line (qso_line.h).
constexpr std::size_t kTimeWidth = 13;  // "yyyymmddhh:mm"
constexpr std::size_t kBlanksAfterTime = 10;
constexpr std::size_t kCallWidth = 11;
constexpr std::size_t kFrequencyWidth = 7;
constexpr std::size_t kModeWidth = 3;
constexpr std::size_t kReportWidth = 3;  // the sent and the received report each
constexpr std::size_t kBlanksAfterReports = 28;
constexpr std::size_t kExchangeWidth = 16;
constexpr std::size_t kZoneWidth = 2;
constexpr std::size_t kBlanksBeforeLocator = 2;
constexpr std::size_t kLocatorWidth = 6;
static_assert(kTimeWidth + kBlanksAfterTime + kCallWidth + kFrequencyWidth + kModeWidth +
                      2 * kReportWidth + kBlanksAfterReports + kExchangeWidth + kZoneWidth +
                      kBlanksBeforeLocator + kLocatorWidth ==
                  kQsoLineWidth,
              "the fields' widths, in the order of the line, make a line of kQsoLineWidth");

// The longest line: a call sign of 16 characters, a frequency of 8
// ("300000.0"), a received report of 6 ("-32768"), an exchange of 8 in the
// zone column, CR LF. The text fields' eight-byte stores stay within it.
static_assert(kMaxQsoLineSize >= kQsoLineWidth + (16 - kCallWidth) + (8 - kFrequencyWidth) +
                                     (6 - kReportWidth) + (8 - kZoneWidth) + 2,
              "the longest line, and the eight-byte stores of its text fields, fit the buffer");

// A field of `N` characters, blank-padded.
template <std::size_t N>
using PaddedText = std::array<char, N>;

template <std::size_t N>
constexpr PaddedText<N> padded(std::string_view text) {
  PaddedText<N> field{};
  for (std::size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : ' ';
  return field;
}

// Each mode's name padded to the mode field, by mode code, then (last) that
// of the codes without a row, kModeWithoutRow's: a view of the mode rows, so
// that a name is one copy of three bytes.
constexpr std::array<PaddedText<kModeWidth>, kModeCount + 1> kModeNameFields = [] {
  std::array<PaddedText<kModeWidth>, kModeCount + 1> names{};
  for (const ModeRow& row : kModes) names[row.code] = padded<kModeWidth>(row.name);
  names[kModeWithoutRow.code] = padded<kModeWidth>(kModeWithoutRow.name);
  return names;
}();
static_assert(
    [] {
      for (const ModeRow& row : kModes) {
        if (row.name.size() > kModeWidth) return false;
      }
      return kModeWithoutRow.name.size() <= kModeWidth;
    }(),
    "a mode name wider than the mode field would be cut");
static_assert(kModeWithoutRow.code == kModeCount,
              "the codes without a row have their name last in kModeNameFields");

// Text fields are handled eight bytes at a time, as one 64-bit word whose
// byte i is the field's byte i (whatever the host's byte order): a fast
// path, instead of std::find and std::replace_copy_if.
constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::uint64_t kLow7Bits = 0x7f7f7f7f7f7f7f7f;

std::uint64_t loadWord(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
         std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
         std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}

// Writes the eight bytes of `word` to out[0] to out[7], the low byte first,
// whatever the host's byte order: one store on a little-endian host.
void storeWord(char* out, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(word >> (8 * i) & 0xff);
  }
}

// 0x80 in each byte of `word` that is 0, and 0 in the others.
std::uint64_t zeroBytes(std::uint64_t word) {
  return ~(((word & kLow7Bits) + kLow7Bits) | word | kLow7Bits);
}

// 0x80 in each byte of `word` that is a control byte, 0x00 to 0x1F or DEL
// (0x7F), and 0 in the others, bytes from 0x80 up among them. A byte's low
// seven bits plus 0x60 reach 0x80 from 0x20 on, and carry into no other byte.
std::uint64_t controlBytes(std::uint64_t word) {
  const std::uint64_t printableOrHigh = ((word & kLow7Bits) + kEachByte * 0x60) | word;
  return (~printableOrHigh & kHighBits) | zeroBytes(word ^ kEachByte * 0x7f);
}

// Writes a text field of `N` bytes at `out`, over blanks: the text up to its
// first NUL, each of its control bytes a blank, so that one QSO stays one
// line and no byte acts on whatever shows the file (0x1A ends a text-mode
// read on Windows; ESC and BEL act on a console). Bytes from 0x80 up stand
// as they are. The field is taken eight bytes at a time, each word written
// whole with blanks from the NUL on, up to the word with the NUL. Returns
// the text's length.
template <std::size_t N>
inline std::size_t copyTextBlankingControls(char* out, const std::array<char, N>& field) {
  static_assert(N % 8 == 0, "a text field is taken in whole eight-byte words");
  for (std::size_t at = 0; at < N; at += 8) {
    const std::uint64_t word = loadWord(field.data() + at);
    const std::uint64_t nul = zeroBytes(word);
    // Every byte from the first NUL on: the bits from its lowest bit up.
    const std::uint64_t firstNul = nul & (0 - nul);
    const std::uint64_t blank = ~((firstNul >> 7) - 1) | (controlBytes(word) >> 7) * 0xff;
    storeWord(out + at, (word & ~blank) | (kEachByte * ' ' & blank));
    if (nul != 0) return at + static_cast<std::size_t>(std::countr_zero(nul)) / 8;
  }
  return N;
}

// Writes the field's text left-aligned in `width` columns over blanks, a
// longer text whole, and returns the end: "%-*s".
template <std::size_t N>
char* appendLeftAligned(char* out, const std::array<char, N>& field, std::size_t width) {
  return out + std::max(copyTextBlankingControls(out, field), width);
}

// Writes the field's text right-aligned in `width` columns over blanks, a
// longer text whole, and returns the end: "%*s".
template <std::size_t N>
char* appendRightAligned(char* out, const std::array<char, N>& field, std::size_t width) {
  std::array<char, N> text;
  text.fill(' ');
  const std::size_t length = copyTextBlankingControls(text.data(), field);
  if (length < width) out += width - length;
  std::memcpy(out, text.data(), N);
  return out + length;
}

// Reports from 0 to 999 as "%-3d" writes them, by value: a fast path,
// instead of std::to_chars for every report.
constexpr std::array<PaddedText<kReportWidth>, 1000> kReportTexts = [] {
  std::array<PaddedText<kReportWidth>, 1000> texts{};
  for (int value = 0; value < 1000; ++value) {
    char digits[3] = {static_cast<char>('0' + value / 100),
                      static_cast<char>('0' + value / 10 % 10),
                      static_cast<char>('0' + value % 10)};
    const int skipped = (value < 100) + (value < 10);
    texts[static_cast<std::size_t>(value)] =
        padded<kReportWidth>({digits + skipped, static_cast<std::size_t>(3 - skipped)});
  }
  return texts;
}();

// A report, left-aligned in its three columns ("%-3d").
char* appendReport(char* out, std::int32_t value) {
  if (value < 0 || value >= static_cast<std::int32_t>(kReportTexts.size())) {
    return std::max(appendInt(out, value), out + kReportWidth);  // over blanks
  }
  const PaddedText<kReportWidth>& text = kReportTexts[static_cast<std::size_t>(value)];
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes the QSO's line, CR LF included, and returns its length.
std::size_t layOutQsoLine(char* line, const QsoRecord& record, const QsoFields& fields) {
  const UtcTime utc = breakDownUtc(fields.time);

  // The eight-byte copy of text fields writes over these blanks.
  std::memset(line, ' ', kMaxQsoLineSize);
  char* out = line;
  // "yyyymmddhh:mm". The year of a 32-bit time has four digits: 1901 to
  // 2038.
  const auto year = static_cast<unsigned>(utc.year);
  out = appendTwoDigits(out, year / 100);
  out = appendTwoDigits(out, year % 100);
  out = appendTwoDigits(out, static_cast<unsigned>(utc.month));
  out = appendTwoDigits(out, static_cast<unsigned>(utc.day));
  out = appendTwoDigits(out, static_cast<unsigned>(utc.hour));
  *out++ = ':';
  out = appendTwoDigits(out, static_cast<unsigned>(utc.minute));
  out += kBlanksAfterTime;
  out = appendLeftAligned(out, record.call, kCallWidth);

  // The frequency, right-aligned in its field.
  char number[kMaxFixedSize];
  const int decimals = fields.frequency < 1000.0 ? 3 : fields.frequency < 10000.0 ? 2 : 1;
  const auto numberLength =
      static_cast<std::size_t>(appendFixed(number, fields.frequency, decimals) - number);
  if (numberLength < kFrequencyWidth) out += kFrequencyWidth - numberLength;
  std::memcpy(out, number, numberLength);
  out += numberLength;

  const PaddedText<kModeWidth>& modeName = kModeNameFields[fields.namedMode->code];
  std::memcpy(out, modeName.data(), modeName.size());
  out += modeName.size();
  out = appendReport(out, fields.sentReport);
  out = appendReport(out, fields.receivedReport);
  out += kBlanksAfterReports;
  const ExchangeColumn column = fields.exchangeColumn;
  out = column == ExchangeColumn::kExchange
            ? appendLeftAligned(out, record.exchange, kExchangeWidth)
            : out + kExchangeWidth;
  out = column == ExchangeColumn::kZone ? appendRightAligned(out, record.exchange, kZoneWidth)
                                        : out + kZoneWidth;
  out += kBlanksBeforeLocator;
  out = column == ExchangeColumn::kLocator ? appendLeftAligned(out, record.exchange, kLocatorWidth)
                                           : out + kLocatorWidth;
  *out++ = '\r';
  *out++ = '\n';
  return static_cast<std::size_t>(out - line);
}

}  // namespace

std::size_t formatQsoLine(char* line, const QsoRecord& record, const LogProfile& profile) {
  const std::optional<QsoFields> fields = resolveQsoFields(record, profile);
  return fields ? layOutQsoLine(line, record, *fields) : 0;
}

void writeQsoLine(std::FILE* output, QsoRecord record, LogProfile profile) {
  char line[kMaxQsoLineSize];
  const std::size_t length = formatQsoLine(line, record, profile);
  if (length != 0) std::fwrite(line, 1, length, output);
}
