// What the tests of the FTP message sources and of the upload share: a port of the FTP kind
// that keeps what it showed and reported, messages of one time, record files written and
// read whole, and sessions with a site that a test can step into.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messages/sms_record.h"
#include "messages/sms_store.h"
#include "platform/ftp_client.h"
#include "shell/inert_channel.h"

namespace dh::test {

class SmsSitePort : public CInertChannel {
 public:
  explicit SmsSitePort(int slot) : CInertChannel(Settings(slot)) {}
  void ReportEvent(int code, float, int32_t, int channelIndex, bool) override { events.push_back({code, channelIndex}); }
  void ShowStatusText(const std::string& text) override { texts.push_back(text); }
  std::vector<std::pair<int, int>> events;
  std::vector<std::string> texts;

 private:
  static CommsChannelSettings Settings(int slot) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = 15;
    return s;
  }
};

// A message of 10:20:30 on 5 March 2019.
inline SmsRecord SiteMessage(const std::string& sender, const std::string& text, uint8_t source = 5) {
  SmsRecord r;
  r.SetTimeText("19 03 05 10 20 30");
  r.SetSender(sender);
  r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  r.SetSource(source);
  return r;
}

// A record file of the store format holding the records.
inline void WriteSmsFile(const std::string& path, const std::vector<SmsRecord>& records) {
  CSmsStore store(path.c_str(), "");
  for (const SmsRecord& r : records) ASSERT_EQ(store.AddRecord(r), 1);
}

inline std::vector<SmsRecord> ReadSmsFile(const std::string& path) {
  std::vector<SmsRecord> out;
  CSmsStore store(path.c_str(), "");
  SmsRecord r;
  for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
       at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
    out.push_back(r);
  store.Close();
  return out;
}

// A real session with the site, each call of which a test may step into by overriding it.
class ForwardingFtpClient : public IFtpClient {
 public:
  bool Connect(const FtpClientOptions& o) override { return c_.Connect(o); }
  bool IsConnected() const override { return c_.IsConnected(); }
  void Disconnect() override { c_.Disconnect(); }
  void SetPassive(bool passive) override { c_.SetPassive(passive); }
  void SetStop(const BesideStop* stop) override { c_.SetStop(stop); }
  bool ChangeDir(const std::string& folder) override { return c_.ChangeDir(folder); }
  bool MakeDir(const std::string& folder) override { return c_.MakeDir(folder); }
  std::optional<std::vector<FtpEntry>> List(const std::string& pattern) override { return c_.List(pattern); }
  bool Get(const std::string& name, const std::string& local, int64_t maxBytes, int64_t expected) override {
    return c_.Get(name, local, maxBytes, expected);
  }
  bool Put(const std::string& local, const std::string& name) override { return c_.Put(local, name); }
  bool Delete(const std::string& name) override { return c_.Delete(name); }
  bool Rename(const std::string& from, const std::string& to) override { return c_.Rename(from, to); }
  std::string LastErrorLog() const override { return c_.LastErrorLog(); }

 protected:
  CurlFtpClient c_;
};

// A session that lets a test act just before each delete on the site.
class WatchedFtpClient : public ForwardingFtpClient {
 public:
  explicit WatchedFtpClient(std::function<void()> beforeDelete) : beforeDelete_(std::move(beforeDelete)) {}
  bool Delete(const std::string& name) override {
    beforeDelete_();
    return c_.Delete(name);
  }

 private:
  std::function<void()> beforeDelete_;
};

}  // namespace dh::test
