/*
 * Builds word files and language files byte by byte in a temporary folder, loads them through
 * CLanguageText and checks which text lands in which slot, which result comes back and what
 * remains after damage. Lists of Entry become file images, the fixture writes them to disk, and a
 * table sized by a first Load receives them. Tests that fill slots by hand also call Load first,
 * naming an absent word file, because Load makes the slots that StoreText writes into. The check
 * words in the images come from the same sum functions the loader's side provides, so those
 * functions are tested separately against worked values.
 */
#include "core/language_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// One entry of a word-file fixture; the checks are right unless a test spoils them.
struct Entry {
  std::string key;
  std::string text;
  // Added to the check byte, not to the key itself, so lengths and contents stay right and only
  // the comparison can fail.
  int keyCheckDelta = 0;
  int textCheckDelta = 0;
};

// Keeps the sum modulo 256 by narrowing after each step: "zero" adds up to 448 and gives 192. An
// empty string gives 0.
uint8_t Sum(const std::string& s) {
  uint8_t sum = 0;
  for (unsigned char c : s) sum = uint8_t(sum + c);
  return sum;
}

// The signature goes in with its terminating zero, which sizeof counts; the bytes between it and
// the check word stay zero.
std::vector<uint8_t> WordFileHeader() {
  std::vector<uint8_t> out(kWordFileHeaderSize, 0);
  std::memcpy(out.data(), kWordFileSignature, sizeof kWordFileSignature);
  // Has to come last, because the sum covers the signature. The word lies just behind the 300
  // summed bytes and so does not change its own sum.
  PutU16(&out[300], WordFileHeaderSum(out.data()));
  return out;
}

// Appends an 8-byte head, the key and the text for each entry, with no terminator or padding
// between them. The head holds the key length at 0, the key sum at 2, the text length at 4 and the
// text sum at 6; bytes 3 and 7 stay zero. Lengths are cut to 16 bits, so a string over 65535 bytes
// would get a wrapped length.
std::vector<uint8_t> WordFile(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out = WordFileHeader();
  for (const Entry& e : entries) {
    uint8_t head[8] = {};
    PutU16(head, uint16_t(e.key.size()));
    // The delta is added before narrowing, so -1 on a sum of 0 wraps to 255 and is still wrong.
    head[2] = uint8_t(Sum(e.key) + e.keyCheckDelta);
    PutU16(head + 4, uint16_t(e.text.size()));
    head[6] = uint8_t(Sum(e.text) + e.textCheckDelta);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), e.key.begin(), e.key.end());
    out.insert(out.end(), e.text.begin(), e.text.end());
  }
  return out;
}

// Keys are the decimal positions, one byte each for up to ten texts. The offsets in the truncation
// test count on that.
std::vector<Entry> Numbered(const std::vector<std::string>& texts) {
  std::vector<Entry> out;
  for (size_t i = 0; i < texts.size(); ++i) out.push_back({std::to_string(i), texts[i]});
  return out;
}

// Puts the name at 100, the extension at 200 and the check word at 204. Copies are clipped to 100
// and 4 bytes, so neither field can run into the next; a field filled to its end has no
// terminator.
std::vector<uint8_t> LanguageFile(const std::string& name, const std::string& extension) {
  std::vector<uint8_t> out(kLanguageFileSize, 0);
  std::memcpy(&out[100], name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(&out[200], extension.data(), std::min<size_t>(extension.size(), 4));
  // Summed once both fields are in place, since a later change to either would make the word
  // wrong.
  PutU16(&out[204], LanguageFileSum(out.data()));
  return out;
}

// Gives each test a temporary folder of its own and deletes it afterwards. Tests in which the
// table's folder and the program folder must differ make subfolders through the last argument of
// Write.
class LanguageTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "langtextXXXXXX").string();
    // mkdtemp replaces the X characters inside this string's own buffer, so the pattern is the
    // real folder name only after the call. A fatal failure here keeps gtest from running the test
    // body.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A table whose programFileFolder is left unset takes its second folder from here.
    ctx_.programFolder = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces a file of the same name, which lets loops rewrite words.eng for each case. The stream
  // closes on return, so the bytes are on disk before the caller loads them. An empty vector still
  // makes a file, of size zero, which is not the same case as no file.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes, const std::string& in = "") {
    fs::path folder = in.empty() ? fs::path(dir_) : fs::path(dir_) / in;
    fs::create_directories(folder);
    std::ofstream f(folder / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return (folder / name).string();
  }

  // A table of `count` slots whose word files are looked for in the test folder only.
  std::unique_ptr<CLanguageText> Table(int count = 10) {
    auto t = std::make_unique<CLanguageText>(dir_.c_str());
    t->programFileFolder = dir_;
    // No file of this name is written, so the call only makes slots 0 to count - 1 and leaves them
    // without text.
    t->Load({{"sizeonly", 0, count}});
    return t;
  }

  std::string dir_;
  VirtualContext ctx_;
  // Declared after ctx_, so it is built after the context it refers to and destroyed before it.
  ScopedContext scoped_{ctx_};
};

// Entry i goes to slot first + i: from 4 the three texts fill 4, 5 and 6, and the neighbours 3 and
// 7 stay missing. Without a default.lan a good load ends in kWordNoLanguage, not kWordLoaded.
TEST_F(LanguageTextTest, LoadsEntriesInOrderFromFirstNumber) {
  Write("words.eng", WordFile(Numbered({"zero", "one", "two"})));
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 4, 10), kWordNoLanguage);
  EXPECT_STREQ(t->GetText(4), "zero");
  EXPECT_STREQ(t->GetText(5), "one");
  EXPECT_STREQ(t->GetText(6), "two");
  EXPECT_STREQ(t->GetText(7), kMissingText);
  EXPECT_STREQ(t->GetText(3), kMissingText);
}

// Key 999 lies far outside the ten slots, yet its text goes to slot 0. An empty key is accepted
// too, with a check byte of 0.
TEST_F(LanguageTextTest, KeyIsCheckedButNotUsedForPlacement) {
  Write("words.eng", WordFile({{"999", "first"}, {"", "second"}}));
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordNoLanguage);
  EXPECT_STREQ(t->GetText(0), "first");
  EXPECT_STREQ(t->GetText(1), "second");
}

// Each case spoils one thing. Where the signature changes, the check word is worked out again, so
// only the signature can cause the refusal; in the last two cases the stored word no longer fits
// the bytes.
TEST_F(LanguageTextTest, DamagedHeadersAreRefusedAndStoreNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> good = WordFile(Numbered({"a", "b"}));
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // Keeps bytes 0 to 300, so the file ends halfway through the check word.
  cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 301)});
  auto badSig = good;
  badSig[0] = 's';
  PutU16(&badSig[300], WordFileHeaderSum(badSig.data()));
  cases.push_back({"wrong signature", badSig});
  auto noTerminator = good;
  noTerminator[23] = '!';  // the terminator is part of the signature
  PutU16(&noTerminator[300], WordFileHeaderSum(noTerminator.data()));
  cases.push_back({"signature without its zero", noTerminator});
  auto badCheck = good;
  badCheck[300] ^= 1;
  cases.push_back({"wrong check word", badCheck});
  auto changedHeader = good;
  // Raises the byte from 0 to 7, so the sum comes out 7 above the stored word.
  changedHeader[150] = 7;  // not interpreted, but covered by the check word
  cases.push_back({"header changed after summing", changedHeader});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("words.eng", c.bytes);
    auto t = Table();
    EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordFailed);
    EXPECT_STREQ(t->GetText(0), kMissingText);
  }
}

TEST_F(LanguageTextTest, MissingFileFailsWithoutRetrying) {
  auto t = Table();
  // Read after Table, whose own Load has already looked for an absent file, so only the call below
  // is measured.
  int64_t slept = ctx_.sleptMs;
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "absent", 0, 10), kWordFailed);
  EXPECT_EQ(ctx_.sleptMs, slept);
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "FileErrors.txt"));
}

// Spoils the two check bytes one at a time, one upwards and one downwards. The failure also
// sticks: the good third entry does not turn the result back into success.
TEST_F(LanguageTextTest, BadEntryChecksFailTheFileButKeepReading) {
  struct Case {
    const char* what;
    int keyDelta, textDelta;
  };
  for (const Case& c : {Case{"key check", 1, 0}, Case{"text check", 0, -1}}) {
    SCOPED_TRACE(c.what);
    auto entries = Numbered({"a", "b", "c"});
    entries[1].keyCheckDelta = c.keyDelta;
    entries[1].textCheckDelta = c.textDelta;
    Write("words.eng", WordFile(entries));
    auto t = Table();
    EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordFailed);
    // The damaged entry and those after it are still stored.
    EXPECT_STREQ(t->GetText(0), "a");
    EXPECT_STREQ(t->GetText(1), "b");
    EXPECT_STREQ(t->GetText(2), "c");
  }
}

// Cuts the file at each length from the start of the second entry to one byte short of the end.
// What counts is whether the 8-byte head is whole: with 0 to 7 bytes left the file simply ends,
// while a whole head with missing contents is a failure.
TEST_F(LanguageTextTest, TruncatedEntriesNeverReadPastTheFile) {
  std::vector<uint8_t> full = WordFile(Numbered({"alpha", "beta"}));
  // The first entry takes its head, the one-byte key "0" and the five bytes of "alpha", so the
  // second begins 14 bytes after the header.
  const size_t secondEntry = kWordFileHeaderSize + 8 + 1 + 5;
  // Cut inside the second entry's head: fewer than 8 bytes left ends the file cleanly.
  for (size_t cut = secondEntry; cut < secondEntry + 8; ++cut) {
    SCOPED_TRACE(cut);
    Write("words.eng", std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
    auto t = Table();
    EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordNoLanguage);
    EXPECT_STREQ(t->GetText(0), "alpha");
    EXPECT_STREQ(t->GetText(1), kMissingText);
  }
  // Cut inside its key or text: the entry claims more bytes than there are.
  for (size_t cut = secondEntry + 8; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    Write("words.eng", std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
    auto t = Table();
    // Between 0 and 4 of the five bytes "1beta" are left here. A partly present text is not stored
    // in shortened form.
    EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordFailed);
    EXPECT_STREQ(t->GetText(0), "alpha");
    EXPECT_STREQ(t->GetText(1), kMissingText);
  }
  // Lengths far beyond the file.
  auto huge = WordFileHeader();
  // Both lengths read 65535 while a single byte follows the head, so a loader relying on them
  // would read far past the data.
  uint8_t head[8] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  huge.insert(huge.end(), head, head + 8);
  huge.push_back('x');
  Write("words.eng", huge);
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordFailed);
}

TEST_F(LanguageTextTest, EntriesBeyondTheLimitAreCheckedButNotStored) {
  auto entries = Numbered({"a", "b", "c", "d"});
  Write("words.eng", WordFile(entries));
  auto t = Table();
  // The limit of 2 keeps c and d out although the table has ten slots.
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 2), kWordNoLanguage);
  EXPECT_STREQ(t->GetText(1), "b");
  EXPECT_STREQ(t->GetText(2), kMissingText);

  // Entry 3 is never stored, but its wrong check byte must still fail the file.
  entries[3].textCheckDelta = 1;
  Write("words.eng", WordFile(entries));
  t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 2), kWordFailed);
  EXPECT_STREQ(t->GetText(2), kMissingText);
}

// A number outside the table neither fails the file nor makes the table grow.
TEST_F(LanguageTextTest, NumbersOutsideTheTableAreIgnored) {
  Write("words.eng", WordFile(Numbered({"a", "b", "c"})));
  auto t = Table(2);
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordNoLanguage);
  EXPECT_EQ(t->Count(), 2);
  EXPECT_STREQ(t->GetText(1), "b");
  // Starting at -1, a falls outside the table, b lands on slot 0 over the a of the first load, and
  // c lands on slot 1.
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", -1, 10), kWordNoLanguage);
  EXPECT_STREQ(t->GetText(0), "b");

  // Before its first Load a table has no slots, so all three entries fall outside and the file
  // still reads as good.
  CLanguageText empty(dir_.c_str());
  EXPECT_EQ(empty.LoadWordFile(dir_.c_str(), "words", 0, 10), kWordNoLanguage);
  EXPECT_EQ(empty.Count(), 0);
}

// English is stored first and the translation named by default.lan is laid over it. Slot 2 keeps
// "three" because words.deu ends after two entries.
TEST_F(LanguageTextTest, TranslationLoadsOverEnglish) {
  Write("words.eng", WordFile(Numbered({"one", "two", "three"})));
  Write("words.deu", WordFile(Numbered({"eins", "zwei"})));  // shorter than the English file
  Write("default.lan", LanguageFile("Deutsch", "deu"));
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordLoaded);
  EXPECT_STREQ(t->GetText(0), "eins");
  EXPECT_STREQ(t->GetText(1), "zwei");
  EXPECT_STREQ(t->GetText(2), "three");

  std::string name, ext;
  ASSERT_TRUE(t->ReadLanguageFile(name, ext));
  EXPECT_EQ(name, "Deutsch");
  EXPECT_EQ(ext, "deu");
}

// A language file that cannot be used counts as none, so words.deu is ignored although it is
// there. A valid one naming an absent translation is a failure, but the English text stays in the
// table.
TEST_F(LanguageTextTest, LanguageFileOutcomes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> lan;  // empty: no language file
    bool writeTranslation;
    int expected;
    const char* text0;
  };
  auto badSum = LanguageFile("Deutsch", "deu");
  badSum[204] ^= 1;
  auto shortLan = LanguageFile("Deutsch", "deu");
  // Leaves only the first byte of the check word at 204.
  shortLan.resize(205);
  std::vector<Case> cases = {
      {"no language file", {}, true, kWordNoLanguage, "one"},
      {"wrong check word", badSum, true, kWordNoLanguage, "one"},
      {"shorter than its record", shortLan, true, kWordNoLanguage, "one"},
      {"English named as the language", LanguageFile("English", "eng"), false, kWordLoaded, "one"},
      {"translation missing", LanguageFile("Deutsch", "deu"), false, kWordFailed, "one"},
      {"extension leaving the folder", LanguageFile("Deutsch", "../x"), true, kWordNoLanguage, "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one folder, so files of the row before must go first. Removing an absent file
    // is not an error.
    fs::remove(fs::path(dir_) / "default.lan");
    fs::remove(fs::path(dir_) / "words.deu");
    Write("words.eng", WordFile(Numbered({"one"})));
    if (!c.lan.empty()) Write("default.lan", c.lan);
    if (c.writeTranslation) Write("words.deu", WordFile(Numbered({"eins"})));
    auto t = Table();
    // The row with "../x" carries a right check word, so its kWordNoLanguage comes from the
    // extension being turned down.
    EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), c.expected);
    EXPECT_STREQ(t->GetText(0), c.text0);
  }
}

// The translation and the language file are good, so slot 0 would read "eins" if they were tried.
// The failed English file ends the load first, with its damaged entry stored all the same.
TEST_F(LanguageTextTest, FailedEnglishReadsNoTranslation) {
  auto entries = Numbered({"one"});
  entries[0].textCheckDelta = 1;
  Write("words.eng", WordFile(entries));
  Write("words.deu", WordFile(Numbered({"eins"})));
  Write("default.lan", LanguageFile("Deutsch", "deu"));
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordFailed);
  EXPECT_STREQ(t->GetText(0), "one");
}

// With no zero to stop at, the name must end after 100 characters and the extension after 4;
// otherwise the extension would run on into the check word.
TEST_F(LanguageTextTest, LanguageFieldsAreBoundedByTheRecord) {
  std::vector<uint8_t> lan(kLanguageFileSize, 'x');  // no terminators anywhere
  PutU16(&lan[204], LanguageFileSum(lan.data()));
  Write("default.lan", lan);
  CLanguageText t(dir_.c_str());
  std::string name, ext;
  ASSERT_TRUE(t.ReadLanguageFile(name, ext));
  EXPECT_EQ(name, std::string(100, 'x'));
  EXPECT_EQ(ext, "xxxx");
}

// Bytes count as signed and the sum is kept in 16 bits. 300 bytes of 0xFF are -1 each, giving
// -300, stored as 65236; 204 bytes of 0x80 give -26112, stored as 39424. Unsigned adding would
// turn the first into 76500, wrapped to 10964.
TEST(LanguageTextSums, SignedBytesSumModulo65536) {
  std::vector<uint8_t> header(kWordFileHeaderSize, 0xFF);
  EXPECT_EQ(WordFileHeaderSum(header.data()), uint16_t(65536 - 300));
  header[300] = header[301] = 0x7F;  // outside the summed bytes
  EXPECT_EQ(WordFileHeaderSum(header.data()), uint16_t(65536 - 300));
  std::vector<uint8_t> record(kLanguageFileSize, 0x80);
  EXPECT_EQ(LanguageFileSum(record.data()), uint16_t(65536 - 204 * 128 % 65536));
  // With each byte 1 the sum is the number of bytes summed, 204, so the check word behind them is
  // left out.
  record.assign(kLanguageFileSize, 1);
  EXPECT_EQ(LanguageFileSum(record.data()), 204);
}

TEST_F(LanguageTextTest, HeaderWithNegativeSumLoads) {
  auto bytes = WordFile(Numbered({"a"}));
  // The 276 filler bytes count as -16 each, -4416 together. The 24 signature bytes before them can
  // add at most 24 * 127 = 3048, so the sum is below zero whatever they hold.
  std::fill(bytes.begin() + 24, bytes.begin() + 300, 0xF0);
  PutU16(&bytes[300], WordFileHeaderSum(bytes.data()));
  Write("words.eng", bytes);
  auto t = Table();
  EXPECT_EQ(t->LoadWordFile(dir_.c_str(), "words", 0, 10), kWordNoLanguage);
  EXPECT_STREQ(t->GetText(0), "a");
}

// Only the first '&' is dropped, so "A&&B" keeps one and "&a&b&c" keeps two. Tags are replaced at
// each place they occur, but only in capitals, and <CR> becomes two characters.
TEST(LanguageTextStore, ConvertsAmpersandTabAndCr) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"&File", "File"},
      {"Save &As", "Save As"},
      {"A&&B", "A&B"},
      {"&a&b&c", "a&b&c"},
      {"&Name<TAB>Ctrl+N", "Name\tCtrl+N"},
      {"a<TAB><TAB>b", "a\t\tb"},
      {"line 1<CR>line 2<CR>", "line 1\r\nline 2\r\n"},
      {"<&TAB>", "\t"},  // '&' goes first
      {"<tab><cr>", "<tab><cr>"},
      {"", ""},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  // All cases share slot 0, so each store must replace the whole text before it, even with an
  // empty one.
  CLanguageText t;
  t.Load({{"absent-word-file", 0, 1}});
  for (const Case& c : cases) {
    t.StoreText(c.in.data(), c.in.size(), 0);
    // GetText gives a C string, so a text with a zero inside can be compared only up to that zero.
    // Without one, find returns npos and substr keeps the whole string.
    EXPECT_EQ(std::string(t.GetText(0)), c.out.substr(0, c.out.find('\0'))) << c.in;
  }
}

// Tells an unfilled slot from one holding an empty text: slot 1 reads as kMissingText and slot 3
// as "". HasText is false for both, so only GetText can tell them apart.
TEST(LanguageTextGet, MissingNumbersReadAsStars) {
  CLanguageText t;
  t.Load({{"absent-word-file", 0, 5}});
  t.StoreText("x", 1, 2);
  t.StoreText("", 0, 3);
  EXPECT_EQ(t.Count(), 5);
  EXPECT_STREQ(t.GetText(-1), kMissingText);
  EXPECT_STREQ(t.GetText(5), kMissingText);
  EXPECT_STREQ(t.GetText(1), kMissingText);
  EXPECT_STREQ(t.GetText(2), "x");
  EXPECT_STREQ(t.GetText(3), "");
  EXPECT_TRUE(t.HasText(2));
  EXPECT_FALSE(t.HasText(3));
  EXPECT_FALSE(t.HasText(1));
  EXPECT_FALSE(t.HasText(-1));
  EXPECT_EQ(t.GetTextString(-1), kMissingText);
}

TEST(LanguageTextGet, TextStringTurnsBackslashTIntoTab) {
  CLanguageText t;
  t.Load({{"absent-word-file", 0, 1}});
  std::string s = "Name\\tValue\\\\t\\n";
  t.StoreText(s.data(), s.size(), 0);
  // Each backslash followed by t is replaced, even after another backslash, which then stays in
  // front of the tab. The backslash followed by n is left as it is.
  EXPECT_EQ(t.GetTextString(0), "Name\tValue\\\t\\n");
  EXPECT_STREQ(t.GetText(0), s.c_str());  // the stored text is unchanged
}

TEST_F(LanguageTextTest, LoadSizesTheTableAndClearsIt) {
  CLanguageText t(dir_.c_str());
  t.programFileFolder = dir_ + "/none";
  // The size is the largest first number plus count: 10 + 5 = 15 against 0 + 3 = 3.
  t.Load({{"a", 10, 5}, {"b", 0, 3}});
  EXPECT_EQ(t.Count(), 15);
  t.StoreText("x", 1, 14);
  t.Load({{"a", 0, 2}});
  EXPECT_EQ(t.Count(), 15);  // never shrinks
  EXPECT_STREQ(t.GetText(14), kMissingText);

  CLanguageText standard(dir_.c_str());
  standard.programFileFolder = dir_ + "/none";
  standard.LoadStandard();
  EXPECT_EQ(standard.Count(), 1257);
}

// The dialword entry has key "0" and is the first in its file, so its place at 788 comes from the
// first number LoadStandard uses.
TEST_F(LanguageTextTest, StandardLoadPlacesBothFiles) {
  Write("gnrlword.eng", WordFile(Numbered({"general 0", "general 1"})));
  Write("dialword.eng", WordFile(Numbered({"dial 788"})));
  CLanguageText t(dir_.c_str());
  t.LoadStandard();
  EXPECT_STREQ(t.GetText(0), "general 0");
  EXPECT_STREQ(t.GetText(1), "general 1");
  EXPECT_STREQ(t.GetText(788), "dial 788");
  EXPECT_STREQ(t.GetText(789), kMissingText);
}

// A failure in the table's folder sends the load on to the program folder. Slot 0 is stored twice
// and the later text wins; slot 1 is not reached by the one-entry good file.
TEST_F(LanguageTextTest, DamagedFileInTheTableFolderFallsBackToTheProgramFolder) {
  auto damaged = Numbered({"bad 0", "bad 1"});
  damaged[1].textCheckDelta = 1;
  Write("words.eng", WordFile(damaged), "table");
  Write("words.eng", WordFile(Numbered({"good 0"})), "program");
  CLanguageText t((fs::path(dir_) / "table").string().c_str());
  t.programFileFolder = (fs::path(dir_) / "program").string() + "/";  // trailing separator dropped
  t.Load({{"words", 0, 5}});
  EXPECT_STREQ(t.GetText(0), "good 0");
  EXPECT_STREQ(t.GetText(1), "bad 1");  // texts already stored stay
}

// Both default.lan and the translation lie only in the program folder, so "eins" shows that the
// language is looked up where the word file was found.
TEST_F(LanguageTextTest, ProgramFolderLoadTakesItsLanguageFromThereWithoutChangingFolder) {
  Write("words.eng", WordFile(Numbered({"one", "two"})), "program");
  Write("words.deu", WordFile(Numbered({"eins"})), "program");
  Write("default.lan", LanguageFile("Deutsch", "deu"), "program");
  std::error_code ec;
  fs::path before = fs::current_path(ec);
  CLanguageText t;  // no folder: the current folder, then the program's folder
  t.programFileFolder = (fs::path(dir_) / "program").string();
  t.Load({{"words", 0, 5}});
  EXPECT_STREQ(t.GetText(0), "eins");
  EXPECT_STREQ(t.GetText(1), "two");
  EXPECT_EQ(fs::current_path(ec), before);
}

TEST_F(LanguageTextTest, ProgramFolderDefaultsToTheContext) {
  Write("words.eng", WordFile(Numbered({"one"})), "ctx");
  ctx_.programFolder = (fs::path(dir_) / "ctx").string();
  // Made after the context's folder has changed, so the test holds whether the table reads that
  // folder when built or when loading.
  CLanguageText t;
  t.Load({{"words", 0, 5}});
  EXPECT_STREQ(t.GetText(0), "one");
}

// Slots 0 and 1256 are the first and last of the standard table.
TEST_F(LanguageTextTest, NoWordFileAnywhereLeavesStars) {
  CLanguageText t(dir_.c_str());
  t.LoadStandard();
  EXPECT_STREQ(t.GetText(0), kMissingText);
  EXPECT_STREQ(t.GetText(1256), kMissingText);
  EXPECT_TRUE(ctx_.reports.empty());  // none there: nothing to say
}

// A word file that is there but damaged is named once for the load, not passed over.
TEST_F(LanguageTextTest, DamagedWordFileIsReportedOnce) {
  auto damaged = Numbered({"bad 0", "bad 1"});
  damaged[1].textCheckDelta = 1;
  Write("words.eng", WordFile(damaged), "program");
  CLanguageText t;
  t.programFileFolder = (fs::path(dir_) / "program").string();
  t.Load({{"words", 0, 5}});
  // Must be fatal, because the next line indexes the vector and it would be empty without a
  // report.
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("words.eng"), std::string::npos);
}

// Without a folder the path is the bare name, relative to the current folder, with no slash in
// front.
TEST(LanguageTextPaths, LanguageFileBesideTheTable) {
  EXPECT_EQ(CLanguageText().GetLanguageFilePath(), "default.lan");
  EXPECT_EQ(CLanguageText("/opt/words").GetLanguageFilePath(), "/opt/words/default.lan");
}

TEST(LanguageTextGlobal, InstalledTableServesTxt) {
  EXPECT_STREQ(Txt(5), kMissingText);
  CLanguageText t;
  t.Load({{"absent-word-file", 0, 6}});
  t.StoreText("five", 4, 5);
  SetTexts(&t);
  EXPECT_STREQ(Txt(5), "five");
  // The installed table is a local, so it is taken out before it goes out of scope; later tests
  // then find no table installed.
  SetTexts(nullptr);
  EXPECT_STREQ(Txt(5), kMissingText);
}

}  // namespace
}  // namespace dh
