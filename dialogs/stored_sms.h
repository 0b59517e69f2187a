// The stored SMS messages window, without the toolkit: one row per live message of the
// message store "msgstore.sms", sorted onto five pages (pending and processed data
// messages, number not found, errors, alarm texts, other texts), the column sort shared
// by all pages, the status line, and deleting messages from the store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/data_message.h"
#include "messages/sms_record.h"

namespace dh {

constexpr int kStoredSmsPages = 5;
constexpr int kStoredSmsColumns = 5;

// One listed message.
struct StoredMessageRow {
  MessageDataHeader header{};
  std::string sender;    // control characters shown as blanks
  std::string timeText;  // "hh:mm:ss " and the date
  int64_t time = 0;
  int kind = 0;  // 0 text, 1 data message, 2 type 3, 3 type 4, 4 other 8-bit type, 5 type 13
  int64_t storePosition = -1;
  uint8_t status = 0;
  int16_t statusText = 0;
  int16_t sourceText = 0;
  uint8_t port = 0;
  uint8_t reprocessed = 0;
  int page = 0;
  int image = 0;
  std::string message;  // column 3
  std::string source;   // column 4
  SmsRecord record;     // the record as read, for deleting exactly it
  // Columns 0 to 4.
  std::string ColumnText(int column) const;
};

// The row of one stored record (position: where it lies in the store).
StoredMessageRow MakeStoredMessageRow(const SmsRecord& record, int64_t position, int dateOrder);

// Which of the window's buttons can act: Reply answers the selected message's sender and
// Delete removes the selected messages, so without a selection neither has anything to do.
struct StoredSmsButtons {
  bool reply, newMessage, del;
};
StoredSmsButtons StoredSmsButtonStates(bool maySend, bool mayDelete, int selectedRows);

class CStoredSmsModel {
 public:
  CStoredSmsModel() { ClearDirections(); }

  // Reads every live message of "msgstore.sms" in the data folder. A store that cannot be
  // opened gives empty pages.
  void Refresh(const std::string& dataFolder, int dateOrder);

  const std::vector<StoredMessageRow*>& Page(int page) const { return pages_[size_t(page)]; }
  size_t TotalRows() const { return rows_.size(); }

  // A click on a column header: direction 2 when it was 1, else 1, applied to every page.
  void SortColumn(int column);
  // Gives the column the direction and sorts every page by it; column 4 only shows it.
  void ApplySort(int column, int direction);
  int Direction(int column) const { return directions_[size_t(column)]; }

  // The status text for the current page (empty with no messages at all). Counting the
  // page's senders leaves every page sorted by time, newest first.
  std::string StatusLine(int currentPage);

  // Deletes the page's rows (indices into Page(page)) from the store, each only when the
  // store still holds exactly the record that was read; the number deleted. Refresh after.
  int DeleteRows(int page, const std::vector<int>& rows);

 private:
  void ClearDirections();

  std::string dataFolder_;
  std::vector<std::unique_ptr<StoredMessageRow>> rows_;
  std::array<std::vector<StoredMessageRow*>, kStoredSmsPages> pages_;
  std::array<int, kStoredSmsColumns> directions_{};
};

}  // namespace dh
