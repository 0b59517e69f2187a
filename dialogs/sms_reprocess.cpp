/*
 * Matches archive files to call entries and feeds their messages back into the pending store.
 * ListArchiveFiles finds the files, gives each row a copy of the entry that
 * FindEntryForArchiveName returns, and sorts by name. Once rows are ticked, ReprocessArchiveFiles
 * reads those archives, changes the source marks in memory and adds the records to the pending
 * store, one write per file. SortArchiveRows can reorder the rows in between, since the ticks
 * travel with them.
 */
#include "dialogs/sms_reprocess.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "dialogs/list_compare.h"
#include "messages/sender_match.h"
#include "messages/sms_store.h"
#include "platform/paths.h"
#include "shell/call_list.h"

namespace dh {

namespace {

constexpr char kArchiveExtension[] = ".sms";

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The pointer refers to an entry owned by the call list, so it must not be kept across changes to
// the list; ListArchiveFiles copies the entry at once.
const CallEntry* FindEntryForArchiveName(const CCallList& list, const std::string& name, int digitsCompared) {
  const CallEntrySearch search = [&list](const std::function<bool(const CallEntry&)>& accept) -> CallEntry* {
    for (const EntryList* l : {&list.MainList(), &list.ForeignList()})
      for (const auto& e : *l)
        if (accept(*e)) return e.get();
    return nullptr;
  };
  return FindCallEntryForSender(name, digitsCompared, search);
}

std::vector<ArchiveFileRow> ListArchiveFiles(const std::string& folder, const CCallList& list, int digitsCompared) {
  std::vector<ArchiveFileRow> rows;
  for (const FoundName& f : FindNames(JoinPath(folder, std::string("*") + kArchiveExtension))) {
    if (f.isFolder) continue;
    ArchiveFileRow row;
    row.fileName = f.name;
    const std::string stem = f.name.size() > 4 ? f.name.substr(0, f.name.size() - 4) : f.name;
    if (const CallEntry* e = FindEntryForArchiveName(list, stem, digitsCompared)) row.entry = *e;
    rows.push_back(std::move(row));
  }
  SortArchiveRows(rows, 0, 1);
  return rows;
}

void SortArchiveRows(std::vector<ArchiveFileRow>& rows, int column, int direction) {
  struct Keyed {
    ArchiveFileRow row;
    std::string text;
    LoggerIdKey id;
  };
  std::vector<Keyed> keyed;
  for (ArchiveFileRow& r : rows) {
    Keyed k{std::move(r), {}, {}};
    if (column == 0) {
      k.text = Lower(k.row.fileName);
      // Reversed, "a2.sms" becomes "sms.2a" and "b1.sms" becomes "sms.1b", so b1 comes first.
      if (direction == 2) std::reverse(k.text.begin(), k.text.end());
    } else if (k.row.entry) {
      if (column == 1) k.id = LoggerIdSortKey(k.row.entry->LoggerId);
      k.text = Lower(k.row.entry->LoggerName);
    }
    keyed.push_back(std::move(k));
  }
  const bool descending = direction == 2;
  // Rows without an entry compare as equal and keep their order. They stay last in both
  // directions, because the direction only swaps the tests after them.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (column == 0) return a.text < b.text;  // reversed names ascend: their ends decide
    if (a.row.entry.has_value() != b.row.entry.has_value()) return a.row.entry.has_value();
    if (!a.row.entry) return false;
    if (column == 1) return descending ? b.id < a.id : a.id < b.id;
    return descending ? b.text < a.text : a.text < b.text;
  });
  rows.clear();
  for (Keyed& k : keyed) rows.push_back(std::move(k.row));
}

ReprocessResult ReprocessArchiveFiles(const std::vector<ArchiveFileRow>& rows, const std::string& folder,
                                      bool allowUpload, const std::string& dataFolder) {
  ReprocessResult result;
  CSmsStore pending(kSmsPendingStoreName, dataFolder);
  for (const ArchiveFileRow& row : rows) {
    if (!row.ticked) continue;
    // The file by its own name: no sender rule may turn it into another file's name.
    CSmsStore archive(row.fileName.c_str(), folder);
    std::vector<SmsRecord> kept;
    std::unordered_set<std::string> seen;
    SmsRecord r;
    for (int64_t pos = archive.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); pos >= 0;
         pos = archive.ReadNext(r.Bytes(), SmsRecord::Size())) {
      uint8_t source = r.Source();
      // The mask strips the other marks, the uploaded one among them; the reprocessed mark is
      // added afterwards so that it survives.
      if (allowUpload) source &= kSmsSourceCodeMask;
      r.SetSource(uint8_t(source | kSmsSourceReprocessed));
      // Compared after marking, so two copies that differed only in the marks just changed count
      // as one. The set is new for each file: a message found in two files is added twice.
      if (seen.emplace(reinterpret_cast<const char*>(r.Bytes()), SmsRecord::Size()).second) kept.push_back(r);
    }
    archive.Close();
    ++result.filesRead;
    if (kept.empty()) continue;
    std::vector<RecordRef> chain;
    // The chain points into kept, which must not grow until WriteAll has returned.
    for (const SmsRecord& k : kept) chain.push_back({k.Bytes(), SmsRecord::Size()});
    if (pending.WriteAll(chain))
      result.added += int(kept.size());
    else
      result.failedFiles.push_back(row.fileName);
  }
  return result;
}

}  // namespace dh
