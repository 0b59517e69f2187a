// Who sent a message, in which order a logger's messages are applied, and messages that the
// modem hands over again.
#include "messages/sender_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dh {
namespace {

struct Lists {
  std::vector<std::unique_ptr<CallEntry>> main, foreign;
  CallEntry& Add(bool isForeign, const std::string& id, const std::string& sms, const std::string& phone) {
    auto e = std::make_unique<CallEntry>();
    e->LoggerId = id;
    e->SmsNumber = sms;
    e->TelephoneNumber = phone;
    auto& list = isForeign ? foreign : main;
    list.push_back(std::move(e));
    return *list.back();
  }
  CallEntrySearch Search() {
    return [this](const std::function<bool(const CallEntry&)>& test) -> CallEntry* {
      for (auto* list : {&main, &foreign})
        for (auto& e : *list)
          if (test(*e)) return e.get();
      return nullptr;
    };
  }
};

TEST(SenderMatch, SendersAgainstTheCallList) {
  Lists l;
  l.Add(false, "ABC1234", "", "");
  l.Add(false, "-ABC1234", "", "");
  l.Add(false, "DEP0003", "Depot 3", "Depot 3");
  l.Add(false, "NAT0001", "01234567890", "");
  l.Add(false, "TEL0001", "0999999999", "0207654321");
  l.Add(false, "SHORT01", "", "555");
  l.Add(false, "", "", "");
  l.Add(true, "FOR0001", "01234567890", "");
  l.Add(true, "FOR0002", "0777000111", "");
  struct Row {
    const char* sender;
    int n;
    const char* expected;  // nullptr: none
  };
  const std::vector<Row> rows = {
      {"ID-ABC1234", 9, "ABC1234"},
      {"XID-ABC1234", 9, "-ABC1234"},
      {"ID-abc1234", 9, nullptr},
      {"Depot 3", 9, nullptr},
      {"+441234567890", 9, "NAT0001"},  // the main list before the foreign one
      {"+447654321", 9, nullptr},
      {"+442207654321", 9, "TEL0001"},  // SMS number differs, telephone number agrees
      {"+44777000111", 9, "FOR0002"},
      {"+441234567890", 20, nullptr},    // N above both: only the same number
      {"01234567890", 20, "NAT0001"},
      {"+441234567890", 0, nullptr},     // no count: whole numbers, not "any number"
      {"01234567890", 0, "NAT0001"},
      {"+441234567890", -3, nullptr},
      {"555", 9, "SHORT01"},
      {"1555", 9, nullptr},  // a number shorter than N matches only itself
      {"", 9, nullptr},
      {"", 0, nullptr},
      {"ID-", 9, nullptr},
  };
  for (const Row& r : rows) {
    CallEntry* e = FindCallEntryForSender(r.sender, r.n, l.Search());
    if (!r.expected) {
      EXPECT_EQ(e, nullptr) << r.sender << " N " << r.n << " found " << (e ? e->LoggerId : "");
    } else {
      ASSERT_NE(e, nullptr) << r.sender << " N " << r.n;
      EXPECT_EQ(e->LoggerId, r.expected) << r.sender << " N " << r.n;
    }
  }
}

TEST(SenderMatch, WhichMessagesGoToTheConverter) {
  CallEntry f;
  f.ModelCode = 70;
  CallEntry other;
  other.ModelCode = 96;
  for (int type : {0, 32, 33, 80}) EXPECT_FALSE(IsConvertedInternally(uint8_t(type), &other)) << type;
  EXPECT_FALSE(IsConvertedInternally(1, &f));
  EXPECT_TRUE(IsConvertedInternally(1, &other));
  EXPECT_TRUE(IsConvertedInternally(1, nullptr));
  EXPECT_TRUE(IsConvertedInternally(2, &f));
}

SmsRecord Message(const std::string& sender, uint8_t data, uint8_t status = 0) {
  SmsRecord r;
  r.SetSender(sender);
  r.SetTimeText("24 03 10 12 00 00");
  r.SetMessageType(1);
  r.SetData(&data, 1);
  r.SetStatus(status);
  return r;
}

TEST(WorkList, AscendingInTimeWithRepeatsRefused) {
  CallEntry e;
  e.LoggerId = "ABC1234";
  CReceivedMessageQueue q;
  const SmsRecord three = Message("1", 3), otherThree = Message("1", 4), five = Message("1", 5);
  EXPECT_EQ(q.Queue(five, 0, &e, 5), 1);
  EXPECT_EQ(q.Queue(three, 1, &e, 3), 1);
  EXPECT_EQ(q.Queue(otherThree, 2, &e, 3), 1) << "same time, other data";
  EXPECT_EQ(q.Queue(three, 3, &e, 3), 0) << "an exact copy";
  std::vector<int32_t> order;
  for (const auto& n : q.Matched()) order.push_back(n.StorePosition);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 0})) << "the later-read one of a time comes first";

  EXPECT_EQ(q.Queue(three, -1, nullptr, 3), 1);
  EXPECT_EQ(q.Queue(three, -2, nullptr, 3), 1) << "unknown senders are not checked for repeats";
  EXPECT_EQ(q.Size(), 5u);
  ReceivedMessageNode node;
  std::vector<int32_t> popped;
  while (q.PopFront(node)) popped.push_back(node.StorePosition);
  EXPECT_EQ(popped, (std::vector<int32_t>{2, 1, 0, -1, -2}));
  EXPECT_TRUE(q.Empty());
}

TEST(WorkList, OrderHoldsForAnyArrivalOrder) {
  CallEntry e;
  CReceivedMessageQueue q;
  std::vector<int64_t> times = {40, 10, 30, 10, 20, 50, 0, 30, 25, 45, 5};
  for (size_t i = 0; i < times.size(); ++i) q.Queue(Message("1", uint8_t(i)), int32_t(i), &e, times[i]);
  int64_t last = -1;
  std::vector<int32_t> positions;
  for (const auto& n : q.Matched()) {
    EXPECT_GE(n.MessageTime, last);
    if (n.MessageTime == last) EXPECT_LT(n.StorePosition, positions.back()) << "later read first";
    last = n.MessageTime;
    positions.push_back(n.StorePosition);
  }
  EXPECT_EQ(positions.size(), times.size());
}

// The list against the walk from the head it replaces, over arrivals in time order, in
// reverse and at random (several loggers' backlogs interleaved), with many messages of one
// time, exact copies and the same bytes at another time, and with nodes taken from the
// front between arrivals: the same order (of equal times, the later read first), the same
// repeats refused, and what is taken no longer counts as queued.
TEST(WorkList, KeepsTheOrderOfTheWalkItReplacesInAnyArrivalOrder) {
  struct Arrival {
    int64_t time;
    uint8_t data;
    int32_t position;
  };
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 900; ++i)  // 300 messages, each three times (the third at another time)
    arrivals.push_back({int64_t(1000) + 60 * (i % 300 % 40) + (i >= 600 ? 7 : 0), uint8_t(i % 300 % 97), i});
  CallEntry e;
  e.LoggerId = "ABC1234";
  std::mt19937 random(11);
  for (const char* order : {"time", "reverse", "random", "random with pops"}) {
    SCOPED_TRACE(order);
    std::vector<Arrival> in = arrivals;
    const std::string o = order;
    if (o == "time") std::stable_sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.time < b.time; });
    if (o == "reverse") std::stable_sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.time > b.time; });
    if (o.rfind("random", 0) == 0) std::shuffle(in.begin(), in.end(), random);
    const bool pops = o == "random with pops";

    std::list<std::pair<int64_t, Arrival>> walk;  // the reference: a walk from the head
    std::vector<int> walkResults, results;
    std::vector<int32_t> walkPopped, popped;
    CReceivedMessageQueue q;
    for (size_t i = 0; i < in.size(); ++i) {
      const Arrival& a = in[i];
      auto it = walk.begin();
      while (it != walk.end() && it->first < a.time) ++it;
      bool copy = false;
      for (auto same = it; same != walk.end() && same->first == a.time; ++same) copy = copy || same->second.data == a.data;
      if (!copy) walk.insert(it, {a.time, a});
      walkResults.push_back(copy ? 0 : 1);
      results.push_back(q.Queue(Message("1", a.data), a.position, &e, a.time));
      if (pops && i % 5 == 4) {
        walkPopped.push_back(walk.front().second.position);
        walk.pop_front();
        ReceivedMessageNode node;
        ASSERT_TRUE(q.PopFront(node));
        popped.push_back(node.StorePosition);
      }
    }
    EXPECT_EQ(results, walkResults);
    EXPECT_EQ(popped, walkPopped);
    std::vector<int32_t> queued, walked;
    for (const auto& n : q.Matched()) queued.push_back(n.StorePosition);
    for (const auto& w : walk) walked.push_back(w.second.position);
    EXPECT_EQ(queued, walked);
    EXPECT_EQ(q.Size(), walk.size());
    q.Clear();
    EXPECT_EQ(q.Queue(Message("1", in.front().data), 0, &e, in.front().time), 1) << "a cleared list holds no copy";
  }
}

TEST(SeenMessages, ReadInConsecutiveSessions) {
  struct Run {
    bool read;
    int repeated;  // -1: not read this session
    int reported;  // count given to the report, 0 none
  };
  auto play = [](std::vector<Run> runs) {
    ChannelMessageState state;
    const SmsRecord m = Message("+4412345", 7);
    for (size_t i = 0; i < runs.size(); ++i) {
      int reported = 0;
      int repeated = -1;
      if (runs[i].read) repeated = IsRepeatedMessage(state, m, [&](int count) { reported = count; });
      RotateSeenLists(state);
      EXPECT_EQ(repeated, runs[i].repeated) << "session " << i + 1;
      EXPECT_EQ(reported, runs[i].reported) << "session " << i + 1;
    }
  };
  play({{true, 0, 0}, {true, 1, 0}, {true, 1, 3}, {true, 1, 4}});
  play({{true, 0, 0}, {false, -1, 0}, {true, 0, 0}, {true, 1, 0}});
}

TEST(SeenMessages, WhatMakesTheSameMessage) {
  ChannelMessageState state;
  SmsRecord m = Message("+4412345", 7);
  IsRepeatedMessage(state, m, nullptr);
  RotateSeenLists(state);
  SmsRecord statusOnly = m;
  statusOnly.SetStatus(3);
  statusOnly.SetSource(0x45);
  EXPECT_EQ(IsRepeatedMessage(state, statusOnly, nullptr), 1) << "status and source are not compared";
  SmsRecord otherData = Message("+4412345", 8);
  EXPECT_EQ(IsRepeatedMessage(state, otherData, nullptr), 0);
  // Bytes past the data length do not count, whatever a damaged record holds there.
  SmsRecord tail = m;
  tail.MutableData()[100] = 0x55;
  EXPECT_EQ(IsRepeatedMessage(state, tail, nullptr), 1);
  // A message that stays in the inbox is forgotten, so the next session processes it.
  ChannelMessageState kept;
  IsRepeatedMessage(kept, m, nullptr);
  RotateSeenLists(kept);
  ForgetSeenMessage(kept, m);
  EXPECT_EQ(IsRepeatedMessage(kept, m, nullptr), 0);
}

}  // namespace
}  // namespace dh
