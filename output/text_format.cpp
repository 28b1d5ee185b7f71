#include "output/text_format.h"

#include <charconv>
#include <chrono>
#include <cstdint>

namespace {

// Writes thousandths / 1000 with three decimals.
char* appendThousandths(char* out, std::uint32_t thousandths) {
  out = std::to_chars(out, out + 7, thousandths / 1000).ptr;
  const std::uint32_t rest = thousandths % 1000;
  *out++ = '.';
  *out++ = static_cast<char>('0' + rest / 100);
  return appendTwoDigits(out, rest % 100);
}

}  // namespace

char* appendFixed(char* out, double value, int decimals) {
  // Fast path: a frequency of a whole number of kHz written in MHz, which is
  // almost every line, is the double nearest to some k / 1000. That double
  // lies far closer to k / 1000 than half a unit of the third decimal (the
  // error is at most k / 1000 * 2^-53), so rounded it gives the digits of k,
  // which are written from k. It stays because the benchmark shows that it
  // pays (docs/developing.md, Speed and memory).
  if (decimals == 3 && value > 0.0 && value < 4294967.0) {
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): a wrong rounding fails the check below
    const auto thousandths = static_cast<std::uint32_t>(value * 1000.0 + 0.5);
    if (thousandths / 1000.0 == value) return appendThousandths(out, thousandths);
  }
  return std::to_chars(out, out + kMaxFixedSize, value, std::chars_format::fixed, decimals).ptr;
}

char* appendInt(char* out, std::int32_t value) {
  // 11 characters hold every 32-bit number with its sign.
  return std::to_chars(out, out + 11, value).ptr;
}

UtcTime breakDownUtc(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}
