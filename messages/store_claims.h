// A shared store is walked by one piece of work at a time, and moved aside by one at a
// time. A pass that works through a store over several slices of the window loop keeps
// the places it read between them, and applies what it read; a second pass over the same
// store meanwhile would apply the same messages again (their alarms raised twice). A trim
// or rotation tells the operator of the store it moved aside; two at once would tell of one
// store twice. So the work claims the store first, and work that finds the claim taken
// leaves the store to whoever holds it: the running walk applies what is there, the running
// move tells what it moved. Nothing waits for a claim.
//
// The same holds for a folder that runs of several ports take files from.
//
// Claims are the window thread's, and last as long as the work holds its handle.
#pragma once

#include <memory>
#include <string>

namespace dh {

class StoreClaim {
 public:
  enum class Kind { kWalk, kMoveAside };

  // The claim of kind on the store at path (a program path, or a system path: both name the
  // same claim); empty when other work holds it.
  static std::shared_ptr<StoreClaim> Take(Kind kind, const std::string& path);

  ~StoreClaim();
  StoreClaim(const StoreClaim&) = delete;
  StoreClaim& operator=(const StoreClaim&) = delete;

 private:
  explicit StoreClaim(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace dh
