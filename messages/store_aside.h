// A long-message store grown too large is moved aside to the first free "<store><d>" and
// the operator is told of it with the count of messages it holds. The pending store's trim
// keeps its newest 2,000 in a new store of the same name; a rotation moves the whole store.
//
// The move runs beside the window thread, whole under the lock every writer of the store
// takes: nobody changes the store between the read that counts it and the move. Before it
// moves anything it notes the move in the store's list of moves not yet told
// ("<store>.aside": the number, and whether a trim or a rotation), synced; once the operator
// was told, the list goes. A kill anywhere leaves the list to the next move of the store,
// which settles it first, from what the files show: a move that ended is told, once; one
// that did not (a trim whose newest still wait beside the store) never happened, and the
// second name or copy it made goes, so no two stores moved aside hold the same messages.
#pragma once

#include <string>
#include <vector>

#include "platform/beside_work.h"

namespace dh {

// What a move does to the store besides settling the list of moves not yet told.
enum class AsideMove {
  kNone,    // nothing: only the moves a kill left untold are settled
  kTrim,    // the whole store aside, its newest 2,000 kept under its name
  kRotate,  // the whole store aside, its name free for a new store
};

// "<store><number>" holds count messages (exact copies counted once).
struct AsideWord {
  int number = 0;
  int count = 0;
  bool operator==(const AsideWord&) const = default;
};

struct AsideOutcome {
  enum class Step { kDone, kBusy, kFailed };
  Step step = Step::kFailed;
  // The stores moved aside that the operator is to be told of now, in the order moved.
  std::vector<AsideWord> tell;
  bool readEmpty = false;  // a trim read a store that holds no live message
  int folderError = 0;     // the store's folder would not sync (a warning): its error
};

// Beside the window thread, on the store's system path. A store another writer holds locked
// is tried again every 10 ms, tries times, before the move waits for the next pass (nothing
// told then). A store at or under the limit is not moved.
AsideOutcome MoveStoreAsideBeside(const std::string& systemPath, AsideMove move, const BesideStop& stop, int tries);

// Once the operator was told of told: they leave the store's list of moves not yet told.
// 0, or the error of a folder that would not sync.
int ForgetToldMovesBeside(const std::string& systemPath, const std::vector<AsideWord>& told);

// Whether the store has moves not yet told (one look at the disk).
bool HasUntoldMoves(const std::string& systemPath);

}  // namespace dh
