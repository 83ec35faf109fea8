// Throughput of the codecs: DES alone, LZW compression and expansion, and whole mode-1
// containers, each as MB/s and as a ratio to a DES-ECB baseline measured in the same run.
// bench/codecs.sh measures OpenSSL's command-line DES-ECB and passes it:
//   bench_codecs [--baseline NAME=MB/s]...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/jexxdes.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlock.h"
#include "foundation/jexxlzw.h"
#include "foundation/jexxstream.h"
#include "tests/support/testutil.h"

namespace {

// Each figure keeps its fastest of three runs, so a single slow run caused by other load does not
// lower it.
constexpr int kRepeats = 3;

// Best of kRepeats runs of work over bytes, in MB/s (10^6 bytes).
double Throughput(size_t bytes, const std::function<void()> &work) {
  double best = 0;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // MB here is 10^6 bytes while the buffers are sized in powers of two, e.g. 64 MB (67,108,864
    // bytes) in 0.5 s gives 134.2 MB/s.
    best = std::max(best, static_cast<double>(bytes) / 1e6 / took.count());
  }
  return best;
}

std::string RandomData(size_t size) {
  // Fixed seed 2, so the random input is the same in every run; each byte is the low byte of one
  // draw.
  std::mt19937 rng(2);
  std::string s(size, '\0');
  for (auto &c : s) c = static_cast<char>(rng());
  return s;
}

void Fail(const char *what) {
  std::fprintf(stderr, "bench_codecs: %s failed\n", what);
  std::exit(1);
}

void Fill(CJexXStream &stream, const std::string &data) {
  // Cleared first, so the stream holds exactly the data and not what an earlier fill left.
  stream.Clear();
  if (!stream.WriteBytes(data.data(), static_cast<int>(data.size()))) Fail("filling a stream");
}

struct Figure {
  std::string name;
  double mbps;
};

}  // namespace

int main(int argc, char **argv) {
  SetLibraryStarted();
  std::vector<Figure> baselines;
  // Arguments are read in pairs, so a trailing unpaired argument is ignored rather than rejected.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string value = argv[i + 1];
    const size_t eq = value.find('=');
    if (std::strcmp(argv[i], "--baseline") != 0 || eq == std::string::npos) {
      std::fprintf(stderr, "usage: bench_codecs [--baseline NAME=MB/s]...\n");
      return 2;
    }
    // atof turns an unreadable number into 0; such a baseline prints ratios of 0.00 instead of
    // dividing by zero.
    baselines.push_back({value.substr(0, eq), std::atof(value.c_str() + eq + 1)});
  }

  std::vector<Figure> figures;
  {
    // DES works in place, so each later run enciphers the previous run's output; the amount of
    // work per run is unchanged.
    std::vector<uint8_t> data(64 << 20, 0x5a);
    const uint8_t key[kDesKeyBytes] = {1, 35, 69, 103, 137, 171, 205, 239};
    uint32_t work[kDesWorkWords];
    figures.push_back({"DES-ECB encipher, 64 MB", Throughput(data.size(), [&] {
                         // The block count is the byte count over 8, i.e. 8,388,608 eight-byte
                         // blocks.
                         DesEncryptBlocks(work, key, data.data(), static_cast<int64_t>(data.size() / 8));
                       })});
    figures.push_back({"DES-ECB decipher, 64 MB", Throughput(data.size(), [&] {
                         DesDecryptBlocks(work, key, data.data(), static_cast<int64_t>(data.size() / 8));
                       })});
  }

  CJexXStream key;
  if (!key.WriteBytes("0123456789abcdef0123456789abcdef", 32)) Fail("filling the key");
  const std::pair<const char *, std::string> inputs[] = {{"text", testutil::TunnelText(16 << 20)},
                                                         {"random", RandomData(16 << 20)}};
  for (const auto &[kind, data] : inputs) {
    CJexXStream source, packed, unpacked;
    Fill(source, data);
    for (int mode : {kLzwModePlain, kLzwModeDes}) {
      const std::string what = std::string(mode == kLzwModeDes ? "mode-1 container " : "LZW ") + kind;
      // Only mode 1 takes the key; plain LZW gets none.
      CJexXStream *k = mode == kLzwModeDes ? &key : nullptr;
      figures.push_back({what + " compress, 16 MB", Throughput(data.size(), [&] {
                           if (!LzwCompressStream(&source, &packed, k, mode, nullptr)) Fail("compress");
                         })});
      // Expansion reads the container that the last compress run left in packed, so the compress
      // figure must be taken first.
      figures.push_back({what + " expand, 16 MB", Throughput(data.size(), [&] {
                           if (!LzwDecompressStream(&packed, &unpacked, k, nullptr)) Fail("expand");
                         })});
      // Checked once after timing, so the comparison does not count in the figures.
      if (unpacked.GetSize() != data.size() || std::memcmp(unpacked.GetBuffer(), data.data(), data.size()) != 0)
        Fail("round trip");
      if (mode == kLzwModePlain)
        std::printf("LZW %s: container is %.1f%% of the data\n", kind, 100.0 * packed.GetSize() / data.size());
    }
  }

  // Tunnel frames: one container per 8 KB of text, so the per-container set-up counts.
  {
    const std::string data = testutil::TunnelText(16 << 20);
    constexpr size_t kFrame = 8192;
    // 16 MiB over 8 KB gives 2048 frames, each its own container.
    std::vector<CJexXStream> frames(data.size() / kFrame);
    figures.push_back({"mode-1 container text 8 KB frames, compress", Throughput(data.size(), [&] {
                         CJexXStream source;
                         for (size_t i = 0; i < frames.size(); ++i) {
                           // Taking each frame's substring and refilling the stream happen inside
                           // the timed work.
                           Fill(source, data.substr(i * kFrame, kFrame));
                           if (!LzwCompressStream(&source, &frames[i], &key, kLzwModeDes, nullptr))
                             Fail("frame compress");
                         }
                       })});
    figures.push_back({"mode-1 container text 8 KB frames, expand", Throughput(data.size(), [&] {
                         CJexXStream out;
                         for (auto &frame : frames)
                           if (!LzwDecompressStream(&frame, &out, &key, nullptr)) Fail("frame expand");
                       })});
  }

  for (const auto &b : baselines) std::printf("baseline %-45s %9.1f MB/s\n", b.name.c_str(), b.mbps);
  std::printf("%-52s %9s", "figure", "MB/s");
  for (const auto &b : baselines) std::printf("  ratio to %s", b.name.c_str());
  std::printf("\n");
  for (const auto &f : figures) {
    std::printf("%-52s %9.1f", f.name.c_str(), f.mbps);
    for (const auto &b : baselines)
      std::printf("  %*.2f", static_cast<int>(std::strlen("ratio to ") + b.name.size()),
                  b.mbps > 0 ? f.mbps / b.mbps : 0.0);
    std::printf("\n");
  }
  return 0;
}
