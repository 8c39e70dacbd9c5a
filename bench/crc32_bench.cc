// Throughput of each CRC-32 kernel in all_kernels() over a ladder of sizes:
// one cache line, a small odd size that leaves a tail for every kernel, the
// default block size, and a buffer well past L2. Each call starts a fresh
// CRC, as checksumming independent blocks does. Then each kernel of
// all_blocks_kernels() over 64 KiB of small blocks, as -c64 to -c512 see
// them.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checksum/crc32.h"

namespace {

using tald::crc32_internal::Crc32BlocksKernel;
using tald::crc32_internal::Crc32Kernel;

void crc32_kernel(benchmark::State& state, const Crc32Kernel* kernel) {
  if (!kernel->supported()) {
    state.SkipWithError("this CPU lacks the kernel's instructions");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    const std::uint8_t* p = data.data();
    benchmark::DoNotOptimize(p);
    std::uint32_t crc = kernel->fn(0, p, size);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void crc32_blocks_kernel(benchmark::State& state, const Crc32BlocksKernel* kernel) {
  if (!kernel->supported()) {
    state.SkipWithError("this CPU lacks the kernel's instructions");
    return;
  }
  constexpr std::size_t kBytes = 64 << 10;  // in L2, as a window's blocks come in turn
  const auto block_size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = kBytes / block_size;
  std::vector<std::uint8_t> data(count * block_size);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::vector<std::uint32_t> crcs(count);
  for (auto _ : state) {
    const std::uint8_t* p = data.data();
    benchmark::DoNotOptimize(p);
    kernel->fn(p, block_size, count, crcs.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  tald::crc32_init_table();  // the byte-wise reference reads it
  for (const Crc32Kernel& kernel : tald::crc32_internal::all_kernels()) {
    benchmark::RegisterBenchmark((std::string("crc32/") + kernel.name).c_str(), crc32_kernel,
                                 &kernel)
        ->Arg(64)
        ->Arg(99)
        ->Arg(16 << 10)
        ->Arg(1 << 20);
  }
  for (const Crc32BlocksKernel& kernel : tald::crc32_internal::all_blocks_kernels()) {
    benchmark::RegisterBenchmark((std::string("crc32_blocks/") + kernel.name).c_str(),
                                 crc32_blocks_kernel, &kernel)
        ->Arg(64)
        ->Arg(128)
        ->Arg(256)
        ->Arg(512);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
