// Reads an exported file back with Python's csv module, the way a spreadsheet user's
// script would: one line per record, the fields stripped of padding and joined by '|'.
#pragma once

#include <cstdio>
#include <string>

namespace dh::test {

inline std::string ReadCsvWithPython(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='', encoding='cp1252')): "
      "print('|'.join(f.strip() for f in r))\" '" + path + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace dh::test
