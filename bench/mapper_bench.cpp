// The cost of each mapper alone: nanoseconds per record and bytes of Beta 1
// input per second, over realistic records and one reused Beta 2 buffer, as
// a conversion uses them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "layouts/area_record.h"
#include "layouts/bbs_record.h"
#include "layouts/comp_record.h"
#include "layouts/pass_record.h"
#include "sample_data.h"

namespace {

using Mapper = void (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

constexpr std::size_t kRecords = 4096;  // a few MiB: more than the caches hold

template <Mapper map, std::size_t beta1Length, std::size_t beta2Length, typename Draw>
void mapRecords(benchmark::State& state, Draw draw) {
  b1tob2::sample::Generator generator(7);
  const std::vector<std::uint8_t> input = draw(generator, kRecords);
  std::vector<std::uint8_t> output(beta2Length);
  std::size_t next = 0;
  for (auto _ : state) {
    map(std::span(input).subspan(next * beta1Length, beta1Length), output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
    next = next + 1 == kRecords ? 0 : next + 1;
  }
  const auto records = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(beta1Length));
  state.counters["ns_per_record"] =
      benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The one-record files are drawn record by record, many at a time.
template <typename Record>
std::vector<std::uint8_t> repeat(std::size_t count, Record record) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> one = record();
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

void BM_mapBbsRecord(benchmark::State& state) {
  mapRecords<b1tob2::mapBbsRecord, b1tob2::BbsRecordBeta1.length, b1tob2::BbsRecordBeta2.length>(
      state, [](auto& g, std::size_t n) { return repeat(n, [&] { return g.bbsFile(); }); });
}
void BM_mapAreaRecord(benchmark::State& state) {
  mapRecords<b1tob2::mapAreaRecord, b1tob2::AreaRecordBeta1.length,
             b1tob2::AreaRecordBeta2.length>(
      state, [](auto& g, std::size_t n) { return g.areaFile(n); });
}
void BM_mapCompRecord(benchmark::State& state) {
  mapRecords<b1tob2::mapCompRecord, b1tob2::CompRecordBeta1.length,
             b1tob2::CompRecordBeta2.length>(
      state, [](auto& g, std::size_t n) { return repeat(n, [&] { return g.compFile(); }); });
}
void BM_mapPassRecord(benchmark::State& state) {
  mapRecords<b1tob2::mapPassRecord, b1tob2::PassRecordBeta1.length,
             b1tob2::PassRecordBeta2.length>(
      state, [](auto& g, std::size_t n) { return g.passFile(n); });
}

BENCHMARK(BM_mapBbsRecord);
BENCHMARK(BM_mapAreaRecord);
BENCHMARK(BM_mapCompRecord);
BENCHMARK(BM_mapPassRecord);

}  // namespace

BENCHMARK_MAIN();
