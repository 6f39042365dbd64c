// The cost of each mapper alone: nanoseconds per record and bytes of Beta 1
// input per second, over realistic records and one reused Beta 2 buffer, as
// a conversion uses them. Each benchmark first maps its records once and
// checks them against the record shapes: a mapper that is fast but wrong
// gives an error, not a figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "sample_data.h"
#include "support/bytes.h"
#include "support/mappers_under_test.h"
#include "support/record_shapes.h"

namespace {

using b1tob2::test::Bytes;
using b1tob2::test::MapperUnderTest;
using b1tob2::test::kMappersUnderTest;

constexpr std::size_t kRecords = 4096;  // a few MiB: more than the caches hold

// Empty when `mapper` maps every record of `input` as its shape says.
std::string mappingFault(const MapperUnderTest& mapper, std::span<const std::uint8_t> input) {
  const b1tob2::test::RecordShape& shape = mapper.shape();
  Bytes got(shape.beta2Length, 0);
  for (std::size_t r = 0; r < kRecords; ++r) {
    const auto record = input.subspan(r * shape.beta1Length, shape.beta1Length);
    const Bytes want = b1tob2::test::expectedBeta2(shape, got, record);
    mapper.map(record, got);
    if (got != want) return std::string(mapper.file->name) + " maps record " + std::to_string(r) + " wrongly";
  }
  return {};
}

template <typename Draw>
void mapRecords(benchmark::State& state, const MapperUnderTest& mapper, Draw draw) {
  const std::size_t beta1Length = mapper.shape().beta1Length;
  b1tob2::sample::Generator generator(7);
  const Bytes input = draw(generator, kRecords);
  if (const std::string fault = mappingFault(mapper, input); !fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  Bytes output(mapper.shape().beta2Length);
  std::size_t next = 0;
  for (auto _ : state) {
    mapper.map(std::span(input).subspan(next * beta1Length, beta1Length), output);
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
Bytes repeat(std::size_t count, Record record) {
  Bytes bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes one = record();
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

void BM_mapBbsRecord(benchmark::State& state) {
  mapRecords(state, kMappersUnderTest[b1tob2::test::kBbs],
             [](auto& g, std::size_t n) { return repeat(n, [&] { return g.bbsFile(); }); });
}
void BM_mapAreaRecord(benchmark::State& state) {
  mapRecords(state, kMappersUnderTest[b1tob2::test::kArea], [](auto& g, std::size_t n) { return g.areaFile(n); });
}
void BM_mapCompRecord(benchmark::State& state) {
  mapRecords(state, kMappersUnderTest[b1tob2::test::kComp],
             [](auto& g, std::size_t n) { return repeat(n, [&] { return g.compFile(); }); });
}
void BM_mapPassRecord(benchmark::State& state) {
  mapRecords(state, kMappersUnderTest[b1tob2::test::kPass], [](auto& g, std::size_t n) { return g.passFile(n); });
}

BENCHMARK(BM_mapBbsRecord);
BENCHMARK(BM_mapAreaRecord);
BENCHMARK(BM_mapCompRecord);
BENCHMARK(BM_mapPassRecord);

}  // namespace

BENCHMARK_MAIN();
