// Throughput of the line writer and of the two record readers.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-all/bench/bench/convert_benchmark
//
// The records are a plausible contest: every band of the contest's map, CW
// and SSB, a quarter of them on the second frequency, about one in ten with a
// frequency outside its band so that the default frequency is written. The
// whole-process figures (conversion against a file copy, peak memory) come
// from bench/run.sh.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ctlog/code_tables.h"
#include "ctlog/records.h"
#include "driver/convert_log.h"
#include "output/qso_line.h"

namespace {

constexpr std::size_t kRecordsPerLog = 100000;

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// The same numbers on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33) % n;
  }

 private:
  std::uint64_t state_;
};

// A band code the generator uses and its band's edges in kHz.
struct BandCode {
  std::uint8_t code;
  std::uint32_t lowKhz;
  std::uint32_t highKhz;
};

// "CQWW" (HF band map): 160, 80, 40, 20, 15 and 10 m.
constexpr std::array<BandCode, 6> kHfCodes = {{
    {1, 1800, 2000},
    {2, 3500, 4000},
    {3, 7000, 7300},
    {4, 14000, 14350},
    {5, 21000, 21450},
    {6, 28000, 29700},
}};

// "DXPN" (expedition band map): every HF band, 160 to 10 m.
constexpr std::array<BandCode, 9> kAllHfCodes = {{
    {1, 1800, 2000},
    {2, 3500, 4000},
    {3, 7000, 7300},
    {4, 10100, 10150},
    {5, 14000, 14350},
    {6, 18068, 18168},
    {7, 21000, 21450},
    {8, 24890, 24990},
    {9, 28000, 29700},
}};

// "VHF" (VHF band map): 50 MHz to 10 GHz, the 1.2 GHz band written with two
// decimals and the 10 GHz band with one.
constexpr std::array<BandCode, 10> kVhfCodes = {{
    {1, 50000, 54000},
    {2, 144000, 148000},
    {3, 222000, 225000},
    {4, 420000, 450000},
    {5, 902000, 928000},
    {6, 1240000, 1300000},
    {7, 2300000, 2450000},
    {8, 3300000, 3500000},
    {9, 5650000, 5925000},
    {10, 10000000, 10500000},
}};

struct Contest {
  LogProfile profile;
  const BandCode* bands;
  std::size_t bandCount;
  std::uint8_t modeCount;  // modes 1 to modeCount
};

// The profile of a version 8 log of the contest with this name.
constexpr LogProfile v8Profile(std::string_view contest, std::uint16_t mode) {
  return {.version = 8, .contest = static_cast<std::uint8_t>(contestCode(contest)), .mode = mode};
}

const Contest kCqww = {v8Profile("CQWW", 1), kHfCodes.data(), kHfCodes.size(), 2};
const Contest kDxpedition = {v8Profile("DXPN", 2), kAllHfCodes.data(), kAllHfCodes.size(), 2};
const Contest kVhf = {v8Profile("VHF", 2), kVhfCodes.data(), kVhfCodes.size(), 3};

void storeLe16(unsigned char* b, std::uint16_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

void storeLe32(unsigned char* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

void storeText(unsigned char* b, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < text.size() && i < width; ++i)
    b[i] = static_cast<unsigned char>(text[i]);
}

std::vector<QsoRecord> makeQsos(const Contest& contest, std::size_t count) {
  Random random(1);
  std::vector<QsoRecord> qsos;
  qsos.reserve(count);
  std::uint32_t time = 774748800;  // 1994-07-21 00:00:00
  for (std::size_t i = 0; i < count; ++i) {
    const BandCode& band =
        contest.bands[random.below(static_cast<std::uint32_t>(contest.bandCount))];
    QsoRecord q;
    q.bandCode = band.code;
    q.modeCode = static_cast<std::uint8_t>(1 + random.below(contest.modeCount));
    std::uint32_t hertz;
    if (random.below(10) == 0) {
      hertz = random.below(3) * 7000000 + random.below(1000) * 1000;  // mostly outside
    } else {
      const std::uint32_t khz = band.lowKhz + random.below(band.highKhz - band.lowKhz + 1);
      hertz = khz * 1000 + random.below(1000);
    }
    if (random.below(4) == 0) {
      q.flags = kFlagSecondFrequency;
      q.frequency2 = hertz;
    } else {
      q.frequency1 = hertz;
    }
    time += 5 + random.below(120);
    q.time = static_cast<std::int32_t>(time);
    q.received = q.modeCode == 1 ? 599 : 59;

    std::string call;
    call += static_cast<char>('A' + random.below(26));
    if (random.below(2)) call += static_cast<char>('A' + random.below(26));
    call += static_cast<char>('0' + random.below(10));
    for (std::uint32_t n = 1 + random.below(3); n > 0; --n)
      call += static_cast<char>('A' + random.below(26));
    const std::string exchange =
        contestRow(contest.profile.contest).exchangeColumn == ExchangeColumn::kLocator
            ? "FN" + std::to_string(random.below(100) + 100).substr(1) +
                  static_cast<char>('a' + random.below(24)) +
                  static_cast<char>('a' + random.below(24))
            : std::to_string(1 + random.below(40));
    storeText(reinterpret_cast<unsigned char*>(q.call.data()), call, q.call.size());
    storeText(reinterpret_cast<unsigned char*>(q.exchange.data()), exchange, q.exchange.size());
    qsos.push_back(q);
  }
  return qsos;
}

std::vector<unsigned char> encodeV8(const std::vector<QsoRecord>& qsos) {
  std::vector<unsigned char> bytes(qsos.size() * kRecordSizeV8);
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    unsigned char* b = bytes.data() + i * kRecordSizeV8;
    const QsoRecord& q = qsos[i];
    for (std::size_t k = 0; k < 16; ++k) b[k] = static_cast<unsigned char>(q.call[k]);
    for (std::size_t k = 0; k < 8; ++k) b[16 + k] = static_cast<unsigned char>(q.exchange[k]);
    b[24] = q.bandCode;
    b[25] = q.modeCode;
    b[26] = q.flags;
    storeLe16(b + 28, static_cast<std::uint16_t>(q.received));
    storeLe32(b + 34, q.frequency1);
    storeLe32(b + 38, q.frequency2);
    storeLe32(b + 42, static_cast<std::uint32_t>(q.time));
  }
  return bytes;
}

std::vector<unsigned char> encodeV7(const std::vector<QsoRecord>& qsos) {
  std::vector<unsigned char> bytes(qsos.size() * kRecordSizeV7);
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    unsigned char* b = bytes.data() + i * kRecordSizeV7;
    const QsoRecord& q = qsos[i];
    storeLe16(b, static_cast<std::uint16_t>(q.received));
    storeLe32(b + 2, q.frequency1);
    storeLe32(b + 6, q.frequency2);
    storeLe32(b + 10, static_cast<std::uint32_t>(q.time));
    b[14] = q.flags;
    b[15] = static_cast<unsigned char>(q.modeCode << 4 | q.bandCode);
    for (std::size_t k = 0; k < 13; ++k) b[16 + k] = static_cast<unsigned char>(q.call[k]);
    for (std::size_t k = 0; k < 6; ++k) b[30 + k] = static_cast<unsigned char>(q.exchange[k]);
  }
  return bytes;
}

void formatLines(benchmark::State& state, const Contest& contest) {
  const std::vector<QsoRecord> qsos = makeQsos(contest, 4096);
  char line[kMaxQsoLineSize];
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const QsoRecord& q : qsos) {
      bytes += static_cast<std::int64_t>(formatQsoLine(line, q, contest.profile));
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(qsos.size()));
  state.SetBytesProcessed(bytes);
}

void BM_FormatQsoLineHf(benchmark::State& state) { formatLines(state, kCqww); }
BENCHMARK(BM_FormatQsoLineHf);

void BM_FormatQsoLineDxpedition(benchmark::State& state) { formatLines(state, kDxpedition); }
BENCHMARK(BM_FormatQsoLineDxpedition);

void BM_FormatQsoLineVhf(benchmark::State& state) { formatLines(state, kVhf); }
BENCHMARK(BM_FormatQsoLineVhf);

// A whole log of records in a temporary file, converted to the null device
// (progress unbuffered, as on stderr); bytes counted are the log's.
void convertLog(benchmark::State& state, const std::vector<unsigned char>& records,
                void (*convert)(std::FILE*, std::FILE*, LogProfile, std::FILE*),
                LogProfile profile) {
  std::FILE* log = std::tmpfile();
  std::FILE* output = std::fopen(kNullDevice, "wb");
  std::FILE* progress = std::fopen(kNullDevice, "wb");
  if (log == nullptr || output == nullptr || progress == nullptr) {
    state.SkipWithError("could not open the temporary log or the null device");
  } else {
    std::fwrite(records.data(), 1, records.size(), log);
    std::setvbuf(progress, nullptr, _IONBF, 0);  // as unbuffered as stderr
    for (auto _ : state) {
      std::rewind(log);
      convert(log, output, profile, progress);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecordsPerLog));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
  }
  if (progress) std::fclose(progress);
  if (output) std::fclose(output);
  if (log) std::fclose(log);
}

void BM_ConvertV8Records(benchmark::State& state) {
  convertLog(state, encodeV8(makeQsos(kCqww, kRecordsPerLog)), convertV8Records, kCqww.profile);
}
BENCHMARK(BM_ConvertV8Records)->Unit(benchmark::kMillisecond);

void BM_ConvertV7Records(benchmark::State& state) {
  LogProfile profile = kCqww.profile;
  profile.version = 7;
  convertLog(state, encodeV7(makeQsos(kCqww, kRecordsPerLog)), convertV7Records, profile);
}
BENCHMARK(BM_ConvertV7Records)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
