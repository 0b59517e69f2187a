// Decoding a large compressed download beside a plain copy of the same capture file:
// the decoder's cost over the file work it cannot avoid.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "core/textfile.h"
#include "platform/context.h"

namespace {

// Times dh::DecodeDownloadFile on a generated capture against a stdio copy of the same file.
// Building the fixture installs the context, encodes a byte stream into blocks and saves them as
// capture.tmp. Both benchmarks reach that one file through Shared() and report throughput over its
// encoded size, so their rates compare directly. The context has to outlast the runs, so it is
// released only when the static fixture is destroyed at exit.
struct Fixture {
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "dhbenchdecXXXXXX").string();
    if (::mkdtemp(t.data())) folder = t;
    ctx.programFolder = folder;
    dh::SetCtx(&ctx);
    // 2 MB of stream in long blocks: an absolute start, then deltas with a run now and
    // then, so both the delta and the run-length stage work.
    std::vector<uint8_t> stream = {0x60, 0x00, 0x10};
    // The fixed seed yields the same stream on every run, which keeps timings from separate runs
    // comparable.
    uint32_t x = 1;
    while (stream.size() < (2u << 20)) {
      x = x * 1103515245u + 12345u;
      uint8_t d = uint8_t((x >> 16) % 7 + 1);
      if ((x >> 8) % 64 == 0) {
        // About one draw in 64 becomes a run, written as three equal bytes and a count: d = 5
        // gives 5, 5, 5, 40.
        stream.insert(stream.end(), {d, d, d, 40});
      } else {
        stream.push_back(d == 0x30 ? 0x31 : d);
      }
    }
    std::vector<uint8_t> file;
    uint32_t address = 0;
    for (size_t at = 0; at < stream.size(); at += dh::kBlockLongData) {
      size_t n = std::min(dh::kBlockLongData, stream.size() - at);
      dh::EncodeCaptureBlock(dh::kBlockVeryLong, address, stream.data() + at, n, file);
      // Addresses advance by stream bytes, not encoded ones, so each block carries the stream
      // offset of its first byte.
      address += uint32_t(n);
    }
    uint8_t none = 0;
    dh::EncodeCaptureBlock(dh::kBlockLast, address, &none, 0, file);
    input = folder + "/capture.tmp";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
    bytes = int64_t(file.size());
  }
  ~Fixture() {
    dh::SetCtx(nullptr);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::string input;
  int64_t bytes = 0;
  dh::VirtualContext ctx;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_DecodeDownload(benchmark::State& state) {
  Fixture& f = Shared();
  int samples = 0;
  for (auto _ : state) {
    std::vector<int32_t> counts;
    int channels = 0;
    samples = dh::DecodeDownloadFile(f.input, f.folder, 'T', 1, 0, 0, dh::kDecodeByteStream, 1, &counts, &channels, 0);
    benchmark::DoNotOptimize(samples);
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
  state.counters["samples"] = samples;
}
BENCHMARK(BM_DecodeDownload)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    FILE* in = std::fopen(f.input.c_str(), "rb");
    // Mode "wb" empties copy.tmp, so each pass writes the whole file again.
    FILE* out = std::fopen((f.folder + "/copy.tmp").c_str(), "wb");
    size_t n;
    while (in && out && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
