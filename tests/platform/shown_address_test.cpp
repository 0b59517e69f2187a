// Addresses as they may be shown: the login an operator wrote into one is left out.
#include "platform/shown_address.h"

#include <gtest/gtest.h>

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
      // Whatever the password holds, with a scheme or without: the last '@' before the
      // host ends the login.
      {"user:2024/xy@host.example", "host.example"},
      {"user:pa?ss@host.example", "host.example"},
      {"user:pa#ss@host.example", "host.example"},
      {"https://user:pa#ss@host.example/api", "https://host.example/api"},
      {"https://user:1234/5678@host.example/api", "https://host.example/api"},
      {"https://user:1234/5678@host.example/api?mail=a@b", "https://host.example/api?mail=a@b"},
      {"https://user:1234?5678@host.example/api", "https://host.example/api"},
      {"user:a://b@host.example", "host.example"},
      {"https://user:a://b@host.example/api", "https://host.example/api"},
      {"user:pa/s?s@host.example?x=1", "host.example?x=1"},
      {"user:pa?ss@host.example/x?mail=a@b", "host.example/x?mail=a@b"},
      {"user:pa/ss@host/x@y/z", "host/x@y/z"},
      // An '@' in the query or after '#' of an address without a login is none, with a
      // port or without.
      {"http://user:secret@127.0.0.1:1/a@b?c@d", "http://127.0.0.1:1/a@b?c@d"},
      {"http://host:8080/api?mail=a@b", "http://host:8080/api?mail=a@b"},
      {"http://host:8080/?mail=a@b", "http://host:8080/?mail=a@b"},
      {"http://host:8080/api#a@b", "http://host:8080/api#a@b"},
      {"http://[::1]:8080/api?mail=a@b", "http://[::1]:8080/api?mail=a@b"},
      {"http://host/a@b/c", "http://host/a@b/c"},
      // A name, a ':' and digits, then an '@' in the path, or in a query with no path before it:
      // as much a login as "user:1234/5678@host" is, so the shown text goes without it.
      {"http://127.0.0.1:1/a@b?c@d", "http://b?c@d"},
      {"http://host:8080?mail=a@b", "http://b"},
      {"http://host/api?mail=a@b", "http://host/api?mail=a@b"},
      {"http://host/api#a@b", "http://host/api#a@b"},
      {"http://host.example/api", "http://host.example/api"},
      {"ftp.example", "ftp.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace dh
