/*
 * Checks the pure helpers behind single-instance handling: how a bus name and object path are
 * derived from an application identifier, and how arbitrary argument bytes are turned into valid
 * UTF-8. Each case is also checked against GLib's own validators, not only against the expected
 * string.
 */
#include "shell/single_instance/single_instance.h"

#include <gtest/gtest.h>

#include <string>

namespace telvo::shell {
namespace {

// The object path is derived from the bus name, not from the identifier. Dots become slashes,
// hyphens become underscores and a leading slash is added, so "org.my-app.x-y.SingleInstance"
// gives "/org/my_app/x_y/SingleInstance".
TEST(ShellSingleInstanceNamesTest, BusNameAndObjectPathFollowTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* object_path;
  };
  const Case cases[] = {
      {"com.kestrova.telvo.desktop", "com.kestrova.telvo.desktop.SingleInstance",
       "/com/kestrova/telvo/desktop/SingleInstance"},
      {"org.my-app.x-y", "org.my-app.x-y.SingleInstance", "/org/my_app/x_y/SingleInstance"},
      {"single", "single.SingleInstance", "/single/SingleInstance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    const std::string bus_name = single_instance_bus_name(c.identifier);
    EXPECT_EQ(bus_name, c.bus_name);
    EXPECT_EQ(single_instance_object_path(bus_name), c.object_path);
    EXPECT_TRUE(g_variant_is_object_path(single_instance_object_path(bus_name).c_str()));
  }
}

// Valid text, including empty and multi-byte input, passes unchanged. A stray byte or a cut-off
// lead byte is each replaced by one three-byte sequence.
TEST(ShellSingleInstanceNamesTest, ArgumentsBecomeValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"--url=https://crm.example/a", "--url=https://crm.example/a"},
      {"Müşteri", "Müşteri"},
      {"", ""},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},  // a cut-off two-byte sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(g_utf8_validate(lossy_utf8(c.in).c_str(), -1, nullptr));
  }
}

}  // namespace
}  // namespace telvo::shell
