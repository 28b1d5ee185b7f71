#include "output/qso_line.h"

#include <cstring>
#include <string_view>

#include "output/bands.h"
#include "output/text_format.h"

namespace {

char* appendBlanks(char* out, std::size_t count) {
  std::memset(out, ' ', count);
  return out + count;
}

// Pads what was written since `start` with blanks to `width` characters.
char* padTo(char* start, char* out, std::size_t width) {
  const auto written = static_cast<std::size_t>(out - start);
  return written < width ? appendBlanks(out, width - written) : out;
}

// A text field, its line-end bytes made blanks so one QSO stays one line.
char* appendFieldText(char* out, std::string_view text) {
  for (char c : text) *out++ = (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

char* appendLeft(char* out, std::string_view text, std::size_t width) {
  return padTo(out, appendFieldText(out, text), width);
}

char* appendRight(char* out, std::string_view text, std::size_t width) {
  if (text.size() < width) out = appendBlanks(out, width - text.size());
  return appendFieldText(out, text);
}

char* appendTwoDigits(char* out, int value) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// The year zero-padded to four digits, as "%04d" writes it.
char* appendYear(char* out, int year) {
  if (year < 0) return appendInt(out, year);
  if (year < 1000) *out++ = '0';
  if (year < 100) *out++ = '0';
  if (year < 10) *out++ = '0';
  return appendInt(out, year);
}

bool receivesDefaultReport(std::uint8_t contest) {
  return contest == kContestSs || contest == kContestFd || contest == kContestCqp;
}

}  // namespace

std::size_t formatQsoLine(char (&line)[kMaxQsoLineSize], const QsoRecord& record,
                          const LogProfile& profile) {
  const std::uint8_t mode = record.modeCode != 0 ? record.modeCode : profile.mode;
  const std::uint8_t band = resolveBand(profile.contest, profile.version, record.bandCode);
  if (band == BandSkip) return 0;

  double frequency = loggedFrequencyMhz(record);
  if (!frequencyInBand(frequency, band)) {
    // Where the band and mode have no default, the stored frequency stands.
    frequency = defaultFrequency(band, mode).value_or(frequency);
  }

  // Modes beyond the mode table have no name and report 0, like mode 0.
  const bool knownMode = mode < ModeNames.size();
  const std::int16_t sentReport = knownMode ? DefaultReports[mode] : 0;
  const std::int16_t receivedReport =
      receivesDefaultReport(profile.contest) ? sentReport : record.received;
  std::string_view modeName = knownMode ? ModeNames[mode] : "";
  if (profile.locatorColumn && mode == 3) modeName = "FM";

  std::int32_t time = record.time;
  if (profile.version == 8 || profile.version == 9) {
    time = static_cast<std::int32_t>(static_cast<std::uint32_t>(time) -
                                     static_cast<std::uint32_t>(CtTimeShift));
  }
  const UtcTime utc = breakDownUtc(time);

  const std::string_view exchange = fieldText(record.exchange);
  char* out = line;
  out = appendYear(out, utc.year);
  out = appendTwoDigits(out, utc.month);
  out = appendTwoDigits(out, utc.day);
  out = appendTwoDigits(out, utc.hour);
  *out++ = ':';
  out = appendTwoDigits(out, utc.minute);
  out = appendBlanks(out, 10);
  out = appendLeft(out, fieldText(record.call), 11);

  char number[24];
  const int decimals = frequency < 1000.0 ? 3 : frequency < 10000.0 ? 2 : 1;
  const char* numberEnd = appendFixed(number, frequency, decimals);
  out = appendRight(out, {number, static_cast<std::size_t>(numberEnd - number)}, 7);

  out = appendLeft(out, modeName, 3);
  out = padTo(out, appendInt(out, sentReport), 3);
  out = padTo(out, appendInt(out, receivedReport), 3);
  out = appendBlanks(out, 28);
  out = appendLeft(out, profile.exchangeColumn ? exchange : "", 16);
  out = appendRight(out, profile.zoneColumn ? exchange : "", 2);
  out = appendBlanks(out, 2);
  out = appendLeft(out, profile.locatorColumn ? exchange : "", 6);
  *out++ = '\r';
  *out++ = '\n';
  return static_cast<std::size_t>(out - line);
}

void writeQsoLine(std::FILE* output, QsoRecord record, LogProfile profile) {
  char line[kMaxQsoLineSize];
  const std::size_t length = formatQsoLine(line, record, profile);
  if (length != 0) std::fwrite(line, 1, length, output);
}
