// The web-platform-tests URL tables: every case of urltestdata.json and
// toascii.json, with each mismatch listed in the failure message.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;
using telvo::url::Url;

const std::filesystem::path kWptDir = TELVO_WPT_URL_DIR;

// JSON-quoted, so that control characters and spaces show.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoted(const json& value) {
  return value.is_string() ? quoted(value.get<std::string>()) : value.dump();
}

std::optional<json> load_table(const std::string& name) {
  std::ifstream file(kWptDir / name);
  if (!file) return std::nullopt;
  return json::parse(file);
}

class Mismatches {
 public:
  void add(const json& input, const json& base, std::string_view field, const std::string& expected,
           const std::string& got) {
    lines_.push_back("input " + quoted(input) + " base " + quoted(base) + ": " +
                     std::string(field) + " expected " + quoted(expected) + " got " + quoted(got));
  }
  bool empty() const { return lines_.empty(); }
  std::string report(std::size_t cases) const {
    std::string out =
        std::to_string(lines_.size()) + " mismatches in " + std::to_string(cases) + " cases:\n";
    for (const std::string& line : lines_) out += "  " + line + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// The URL API's getters, as the tables give them.
std::string search_of(const Url& url) {
  const auto query = url.query();
  return query && !query->empty() ? "?" + *query : "";
}

std::string hash_of(const Url& url) {
  const auto fragment = url.fragment();
  return fragment && !fragment->empty() ? "#" + *fragment : "";
}

std::string port_of(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

std::string host_and_port_of(const Url& url) {
  return url.port() ? url.host() + ":" + port_of(url) : url.host();
}

TEST(UrlWpt, UrlTestData) {
  const auto table = load_table("urltestdata.json");
  if (!table) GTEST_SKIP() << "no urltestdata.json in " << kWptDir;

  Mismatches mismatches;
  std::size_t cases = 0;
  for (const json& entry : *table) {
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const json& input = entry.at("input");
    const json& base = entry.at("base");

    std::string error = "base does not parse";
    std::optional<Url> url;
    std::optional<Url> base_url;
    if (base.is_string()) base_url = Url::parse(base.get<std::string>());
    if (base.is_null() || base_url) {
      url = Url::parse(input.get<std::string>(), base_url ? &*base_url : nullptr, &error);
    }

    if (entry.value("failure", false)) {
      if (url) mismatches.add(input, base, "result", "failure", url->href());
      continue;
    }
    if (!url) {
      mismatches.add(input, base, "result", entry.at("href"), "failure: " + error);
      continue;
    }
    const auto check = [&](std::string_view field, const std::string& got) {
      const auto expected = entry.find(field);
      if (expected != entry.end() && *expected != got) {
        mismatches.add(input, base, field, *expected, got);
      }
    };
    check("href", url->href());
    check("origin", url->origin());
    check("protocol", url->scheme() + ":");
    check("username", url->username());
    check("password", url->password());
    check("host", host_and_port_of(*url));
    check("hostname", url->host());
    check("port", port_of(*url));
    check("pathname", url->pathname());
    check("search", search_of(*url));
    check("hash", hash_of(*url));
  }
  EXPECT_GT(cases, 0u);
  EXPECT_TRUE(mismatches.empty()) << mismatches.report(cases);
}

TEST(UrlWpt, ToAscii) {
  const auto table = load_table("toascii.json");
  if (!table) GTEST_SKIP() << "no toascii.json in " << kWptDir;

  Mismatches mismatches;
  std::size_t cases = 0;
  const json no_base;
  for (const json& entry : *table) {
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const std::string input = entry.at("input");
    const json& output = entry.at("output");
    const std::string expected = output.is_null() ? "failure" : output.get<std::string>();

    const auto direct = telvo::url::domain_to_ascii(input);
    if (direct.value_or("failure") != expected) {
      mismatches.add(input, no_base, "domain_to_ascii", expected, direct.value_or("failure"));
    }

    // As the web-platform test does it: the host of a URL.
    std::string error;
    const auto url = Url::parse("https://" + input + "/x", nullptr, &error);
    const std::string got = url ? url->host() : "failure: " + error;
    if ((output.is_null() && url) || (!output.is_null() && got != expected)) {
      mismatches.add("https://" + input + "/x", no_base, "host", expected, got);
    }
  }
  EXPECT_GT(cases, 0u);
  EXPECT_TRUE(mismatches.empty()) << mismatches.report(cases);
}

}  // namespace
