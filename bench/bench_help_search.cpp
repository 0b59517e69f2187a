// The help panel's search for one letter in a help file of about 1 MB, beside a plain
// case-folded scan of the same text that only counts the letter. "ratio" is search time over
// scan time. A common letter ('e') ends the search at its hit limit; a rare one ('x') makes
// it go through the whole text. A search whose cost per hit grows with the file (finding
// the topic by walking the contents, copying the text around each hit) shows as a ratio
// far above the scan's.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>

#include "dialogs/help_text.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// About 1 MB: a title every 40 lines, lines of words in mixed case, one rare word now and then.
std::string HelpFile() {
  static const char* const kWords[] = {"Pump",  "valve", "LOGGER",  "channel", "alarm",    "level",    "flow",
                                       "modem", "Download", "archive", "interval", "sample", "station", "reservoir"};
  std::string file = std::string(dh::kHelpFileMarker) + "\r\n";
  unsigned n = 0, line = 0;
  while (file.size() < (1u << 20)) {
    if (line % 40 == 0) file += "<T>Topic " + std::to_string(line / 40) + "\r\n";
    std::string text;
    for (int w = 0; w < 12; ++w, ++n) {
      text += n % 397 == 0 ? "Xylem" : kWords[n % (sizeof kWords / sizeof *kWords)];
      text += w == 11 ? "." : " ";
    }
    file += text + "\r\n";
    ++line;
  }
  return file;
}

// The fold the scan uses: ASCII and the accented capitals of the Western code page.
std::array<unsigned char, 256> FoldTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? (unsigned char)(c + 32)
                                                                                     : (unsigned char)c;
  }
  return t;
}

void BM_OneLetterSearch(benchmark::State& state) {
  static const dh::HelpDocument doc = dh::ParseHelp(HelpFile());
  static const std::array<unsigned char, 256> fold = FoldTable();
  const std::string word(1, char(state.range(0)));
  double search = 0, scan = 0;
  size_t hitLines = 0, count = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<dh::HelpResultLine> lines = dh::SearchHelp(doc, word);
    search += Seconds(std::chrono::steady_clock::now() - t0);
    hitLines = lines.size();
    benchmark::DoNotOptimize(lines.data());

    t0 = std::chrono::steady_clock::now();
    const unsigned char letter = fold[(unsigned char)word[0]];
    count = 0;
    for (unsigned char c : doc.text) count += fold[c] == letter;
    benchmark::DoNotOptimize(count);
    scan += Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["text_kb"] = double(doc.text.size()) / 1024;
  state.counters["occurrences"] = double(count);
  state.counters["result_lines"] = double(hitLines);
  state.counters["search_ms"] = search * 1e3 / double(state.iterations());
  state.counters["scan_ms"] = scan * 1e3 / double(state.iterations());
  state.counters["ratio"] = scan > 0 ? search / scan : 0;
}
BENCHMARK(BM_OneLetterSearch)->Arg('e')->Arg('x')->Unit(benchmark::kMillisecond);

}  // namespace
