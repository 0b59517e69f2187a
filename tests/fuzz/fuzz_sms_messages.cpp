// The message side's parsers of outside input: a modem listing entry decoded into a store,
// a long message's header, and a 220-byte record read back from a damaged store file.
// Whatever the bytes, nothing reads past its field, a stored record reads back bounded,
// and a result is one of the documented ones.
#include <cstdint>
#include <cstring>
#include <string>

#include "messages/ftp2_message.h"
#include "messages/sms_store.h"
#include "messages/text_log.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseScratchConfig();
  const std::string& folder = dh::fuzz::Folder();
  dh::fuzz::ClearFolder();
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A listing entry: the input as it stands, and behind a sound header line.
  dh::CSmsStore store("fuzz.sms", folder);
  for (const std::string& entry : {text, "+CMGL: 1,0,," + std::to_string(size / 2) + "\r\n" + text}) {
    dh::SmsRecord copy;
    const int index = store.AddPduMessage(entry, &copy, 1);
    dh::fuzz::Check(index >= -2 && index <= 65535);
    dh::fuzz::Check(copy.DataLen() >= 0 && copy.DataLen() <= 160 && copy.Sender().size() <= 28);
  }
  dh::SmsRecord r;
  for (int64_t at = store.LoadAndReadFirst(r.Bytes(), r.Size()); at >= 0; at = store.ReadNext(r.Bytes(), r.Size()))
    dh::fuzz::Check(r.Sender().size() <= 27 && r.TimeText().size() <= 21 && r.DataLen() <= 160);

  // A long message.
  std::string longText = text;
  uint8_t header[dh::ftp2rec::kHeaderSize];
  const int decoded = dh::CFtp2MessageStore::DecodeHeader(longText, header);
  dh::fuzz::Check(decoded == 0 || decoded == 1);
  dh::fuzz::Check(longText.size() <= text.size());

  // A record of a damaged store, read through the view and written to a message log.
  uint8_t raw[dh::smsrec::kSize] = {};
  std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  const dh::SmsRecord damaged = dh::SmsRecord::FromBytes(raw);
  dh::fuzz::Check(damaged.TimeText().size() <= 22 && damaged.Sender().size() <= 28 && damaged.Text().size() <= 160);
  dh::CSmsTextLog log("fuzz", true, false, folder);
  const std::string line = log.FormatMessageLine(damaged);
  dh::fuzz::Check(line.size() == dh::kTextLogLineWidth && line.find_first_of("\r\n") == std::string::npos);
  return 0;
}
