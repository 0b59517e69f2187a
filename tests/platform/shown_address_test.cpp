// Addresses as they may be shown: the login an operator wrote into one is left out. And
// the name of an address's folder on the disk: one per address and user name, whatever the
// password, no login in it.
#include "platform/shown_address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <vector>

#include "platform/address_folder_name.h"

namespace dh {
namespace {

TEST(WithoutUserInfo, LoginsLeftOut) {
  struct Case {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host.example:8080/api", "http://host.example:8080/api"},
      {"https://secret@host.example", "https://host.example"},
      {"user:secret@ftp.example", "ftp.example"},
      {"http://me@corp.example:secret@host/api", "http://host/api"},
      // A '/' left unencoded in a password hides nothing after it.
      {"http://user:se/cret@host/api", "http://host/api"},
      {"user:secret@host/x?back=http://other/", "host/x?back=http://other/"},
      {"http://user:pa/ss@host:81/api", "http://host:81/api"},
      // Whatever the password holds, with a scheme or without: the last '@' ends the login.
      {"user:2024/xy@host.example", "host.example"},
      {"user:pa?ss@host.example", "host.example"},
      {"user:pa#ss@host.example", "host.example"},
      {"https://user:pa#ss@host.example/api", "https://host.example/api"},
      {"https://user:1234/5678@host.example/api", "https://host.example/api"},
      {"https://user:1234?5678@host.example/api", "https://host.example/api"},
      {"user:a://b@host.example", "host.example"},
      {"https://user:a://b@host.example/api", "https://host.example/api"},
      {"user:pa/s?s@host.example?x=1", "host.example?x=1"},
      {"user:pa/ss@host/x@y/z", "y/z"},
      // Nothing between the scheme and the last '@' is shown, whatever the login holds
      // before a host that reads as a path or a query.
      {"https://user:12/x?y@host.example/api", "https://host.example/api"},
      {"ftp://us/er:secret@host.example", "ftp://host.example"},
      {"ftp://user/name@host.example", "ftp://host.example"},
      {"http://user:secret@127.0.0.1:1/a@b?c@d", "http://d"},
      {"https://user:1234/5678@host.example/api?mail=a@b", "https://b"},
      {"us/er:secret@host.example", "host.example"},
      {"user:pa?ss@host.example/x?y@z", "z"},
      // An '@' of an address's own path, query or fragment reads no differently: the shown
      // text loses what stands before it.
      {"http://host:8080/api?mail=a@b", "http://b"},
      {"http://host/a@b/c", "http://b/c"},
      {"http://host/api#a@b", "http://b"},
      {"http://[::1]:8080/api?mail=a@b", "http://b"},
      // Without an '@' there is no login.
      {"http://host.example/api", "http://host.example/api"},
      {"ftp.example", "ftp.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.address), c.shown) << c.address;
}

// An address without an '@' keeps the name it always had.
TEST(AddressFolderName, PlainNamesUnchanged) {
  struct Case {
    const char* address;
    const char* name;
  } cases[] = {
      {"https://data.example/api", "https___data_example_api"},
      {"https://Data.Example/api", "https___Data_Example_api"},
      {"http://127.0.0.1:1/api", "http___127_0_0_1_1_api"},
      {"http://[::1]:8080/api?x=1", "http______1__8080_api_x_1"},
      {"ftp.example", "ftp_example"},
      {"A.B/C", "A_B_C"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressFolderName(c.address), c.name) << c.address;
}

// A login's user name has a folder of its own on an address, and its password does not
// count: a changed password keeps the folder, whatever the password holds.
TEST(AddressFolderName, UserNamesApartPasswordsNot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://alice:pw1@data.example/api", "https://alice:pw2@data.example/api", true},
      {"https://alice:pw1@data.example/api", "https://bob:pw1@data.example/api", false},
      {"https://alice:pw1@data.example/api", "https://data.example/api", false},
      {"https://alice@data.example/api", "https://alice:pw1@data.example/api", true},
      {"https://alice:p@ss@data.example/api", "https://alice:pass@data.example/api", true},
      {"https://alice:Qz7/Kw9@data.example/api", "https://alice:Qz7/Kw8@data.example/api", true},
      {"https://alice:Vj3?Tn5@data.example/api", "https://alice:Hx4://Pm6@data.example/api", true},
      {"https://alice:Qz7/Kw9@data.example/api", "https://bob:Qz7/Kw9@data.example/api", false},
      {"ftpuser:secret@ftp.example", "ftpuser:other@ftp.example", true},
      {"ftpuser:secret@ftp.example", "ftpuser2:secret@ftp.example", false},
      {"user:Ds6/Fa2@ftp.example", "user:Ds6?Fa3@ftp.example", true},
      {"user:Ds6/Fa2@ftp.example", "ftp.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(AddressFolderName(c.a) == AddressFolderName(c.b), c.same) << AddressFolderName(c.a);
  }
  EXPECT_EQ(AddressFolderName("https://alice:pw1@data.example/api"), "https___data_example_api-" + ShortDigest("alice"));
  EXPECT_EQ(AddressFolderName("ftpuser:secret@ftp.example"), "ftp_example-" + ShortDigest("ftpuser"));
}

// Addresses with an '@' outside the authority, in a path or query, or in a password that
// holds an unencoded '/', '?', '#' or "://": each with a user name of its own has a name of
// its own, none holds a piece of the password, and none is the name of a plain address.
TEST(AddressFolderName, EveryAddressApartAndNoPasswordInAName) {
  struct Case {
    const char* address;
    const char* password;  // its letters and digits must be in no name; empty: none
  } cases[] = {
      {"https://a.example/in?to=ops@site.example", ""},
      {"https://b.example/in?to=ops@site.example", ""},
      {"https://site.example", ""},
      {"https://site.example/", ""},
      {"http://host:8080/api?mail=a@b", ""},
      {"http://other:8080/api?mail=a@b", ""},
      {"http://b", ""},
      {"http://host/a@b/c", ""},
      {"http://host2/a@b/c", ""},
      {"http://host/api#a@b", ""},
      {"http://[::1]:8080/api?mail=a@b", ""},
      {"https://u1:Qz7/Kw9@data.example/api", "Qz7/Kw9"},
      {"https://u2:Qz7/Kw8@data.example/api", "Qz7/Kw8"},
      {"https://u3:Vj3?Tn5@data.example/api", "Vj3?Tn5"},
      {"https://u4:Vj3#Tn5@data.example/api", "Vj3#Tn5"},
      {"https://u5:Hx4://Pm6@data.example/api", "Hx4://Pm6"},
      {"https://user:Rb2@data.example/api?mail=a@b", "Rb2"},
      {"https://u10:Lf8/Gd1@data.example/api?mail=a@b", "Lf8/Gd1"},
      {"https://u6:Wy5/Nc7@Zk9@data.example/api", "Wy5/Nc7@Zk9"},
      {"u7:Ds6/Fa2@ftp.example", "Ds6/Fa2"},
      {"u8:Ds6?Fa2@ftp.example", "Ds6?Fa2"},
      {"u9:Ds6://Fa3@ftp.example", "Ds6://Fa3"},
      {"us/er:Mq4@ftp.example", "Mq4"},
      {"ftp.example", ""},
      {"ftp.other.example", ""},
  };
  std::map<std::string, std::string> byName;
  for (const Case& c : cases) {
    const std::string name = AddressFolderName(c.address);
    SCOPED_TRACE(std::string(c.address) + " -> " + name);
    ASSERT_FALSE(name.empty());
    for (const char ch : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-');
    const auto [other, added] = byName.emplace(name, c.address);
    EXPECT_TRUE(added) << "shares its name with " << other->second;
    // The password's runs of letters and digits (three characters each here).
    std::string run;
    for (const char* p = c.password;; ++p) {
      if (*p && std::isalnum(static_cast<unsigned char>(*p))) {
        run += *p;
        continue;
      }
      if (!run.empty()) EXPECT_EQ(name.find(run), std::string::npos) << run;
      run.clear();
      if (!*p) break;
    }
  }
}

}  // namespace
}  // namespace dh
