// Builds the English word files from the readable sources in resources/words.
//
//   wordbuild OUTDIR source.txt...
//
// A source line is "NUMBER<TAB>TEXT"; '#' starts a comment line. TEXT is stored as
// written (Windows-1252 bytes), except that "\xNN" stands for the byte NN; a line holding
// UTF-8 characters is refused, since they would show as two or three wrong characters
// (write them as "\xNN" of their Windows-1252 byte). Numbers 0..787
// go into "gnrlword.eng", 788..1256 into "dialword.eng"; a number without a text is
// written as an empty entry so that later numbers keep their places.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/language_text.h"
#include "platform/bytes.h"

namespace {

constexpr int kDialFirst = 788;
constexpr int kLast = 1256;

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(uint8_t(s[i + 2])) &&
        std::isxdigit(uint8_t(s[i + 3]))) {
      out.push_back(char(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True when the text holds a multi-byte UTF-8 sequence (a lead byte and its continuation
// bytes), which a Windows-1252 text practically never does.
bool HasUtf8Sequence(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = uint8_t(s[i]);
    size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (more == 0 || i + more >= s.size()) continue;
    bool all = true;
    for (size_t k = 1; k <= more; ++k) all = all && (uint8_t(s[i + k]) & 0xC0) == 0x80;
    if (all) return true;
  }
  return false;
}

uint8_t ByteSum(const std::string& s) {
  uint8_t sum = 0;
  for (unsigned char c : s) sum = uint8_t(sum + c);
  return sum;
}

bool WriteWordFile(const std::string& path, const std::map<int, std::string>& texts, int first, int last) {
  std::vector<uint8_t> out(dh::kWordFileHeaderSize, 0);
  std::copy(dh::kWordFileSignature, dh::kWordFileSignature + sizeof dh::kWordFileSignature, out.begin());
  dh::PutU16(&out[300], dh::WordFileHeaderSum(out.data()));
  int top = first - 1;
  for (auto& [n, t] : texts)
    if (n >= first && n <= last) top = n;
  for (int n = first; n <= top; ++n) {
    auto it = texts.find(n);
    std::string text = it == texts.end() ? std::string() : it->second;
    std::string key = std::to_string(n);
    uint8_t head[8] = {};
    dh::PutU16(head, uint16_t(key.size()));
    head[2] = ByteSum(key);
    dh::PutU16(head + 4, uint16_t(text.size()));
    head[6] = ByteSum(text);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), text.begin(), text.end());
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  f.close();
  return !f.fail();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: wordbuild OUTDIR source.txt...\n";
    return 2;
  }
  std::map<int, std::string> texts;
  std::map<int, std::string> where;
  bool ok = true;
  for (int a = 2; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) {
      std::cerr << argv[a] << ": cannot read\n";
      return 1;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t tab = line.find('\t');
      std::string here = std::string(argv[a]) + ":" + std::to_string(lineNo);
      bool digits = tab != std::string::npos && tab > 0 && tab <= 4;
      for (size_t i = 0; digits && i < tab; ++i) digits = std::isdigit(uint8_t(line[i])) != 0;
      long n = digits ? std::strtol(line.substr(0, tab).c_str(), nullptr, 10) : -1;
      if (n < 0 || n > kLast) {
        std::cerr << here << ": expected NUMBER<TAB>TEXT with 0 <= NUMBER <= " << kLast << "\n";
        ok = false;
        continue;
      }
      std::string text = Unescape(line.substr(tab + 1));
      if (HasUtf8Sequence(line)) {
        std::cerr << here << ": UTF-8 characters; write them as \\xNN Windows-1252 bytes\n";
        ok = false;
        continue;
      }
      // An entry's text length is a 16-bit field.
      if (text.size() > 0xFFFF) {
        std::cerr << here << ": text longer than 65535 bytes\n";
        ok = false;
        continue;
      }
      if (texts.count(int(n))) {
        std::cerr << here << ": text " << n << " already given at " << where[int(n)] << "\n";
        ok = false;
        continue;
      }
      texts[int(n)] = text;
      where[int(n)] = here;
    }
  }
  if (!ok) return 1;
  std::string dir = argv[1];
  if (!WriteWordFile(dir + "/gnrlword.eng", texts, 0, kDialFirst - 1) ||
      !WriteWordFile(dir + "/dialword.eng", texts, kDialFirst, kLast)) {
    std::cerr << "cannot write word files in " << dir << "\n";
    return 1;
  }
  return 0;
}
