// The web-platform-tests URL tables: every case of urltestdata.json and
// toascii.json, with each mismatch listed in the failure message.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using json = nlohmann::ordered_json;
using telvo::url::Url;

// The tables are read from this directory at run time, and each test skips rather than fails when
// its table file is absent.
const std::filesystem::path kWptDir = TELVO_WPT_URL_DIR;

// JSON-quoted, so that control characters and spaces show.
std::string quoted(const std::string& text) {
  // Setting ensure_ascii to false keeps non-ASCII characters as they are. The replace handler
  // substitutes U+FFFD for invalid UTF-8 instead of throwing, so output with broken bytes can
  // still be reported.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoted(const json& value) {
  // Values that are not strings are dumped as JSON, so a null base or output prints as null
  // without quotes.
  return value.is_string() ? quoted(value.get<std::string>()) : value.dump();
}

std::optional<json> load_table(const std::string& name) {
  std::ifstream file(kWptDir / name);
  if (!file) return std::nullopt;
  // A missing file gives nullopt and a skip, but malformed JSON makes parse throw, which fails the
  // test.
  return json::parse(file);
}

// Inputs whose expected result libidn2 2.3.3 (Debian 12) cannot give: it
// applies the IDNA2008 rules, which refuse the symbols that UTS #46 lets
// through, and its Unicode tables predate the ones the tables were made with.
// Each entry must still fail: one that starts passing is reported, so the list
// never hides a case.
const std::map<std::string, std::string> kKnownIdnaGaps = {
    {"ftp://%e2%98%83", "U+2603 is a symbol: IDNA2008 refuses it"},
    {"https://%e2%98%83", "U+2603 is a symbol: IDNA2008 refuses it"},
    {"a\u2020--", "U+2020 is a symbol: IDNA2008 refuses it"},
    {"-\u2020", "U+2020 is a symbol: IDNA2008 refuses it"},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
     "U+2020 is a symbol, and libidn2 always enforces the 63-byte label limit"},
    {"www.lookout\u2027net", "U+2027 is a symbol: IDNA2008 refuses it"},
    {"\u2665.net", "U+2665 is a symbol: IDNA2008 refuses it"},
    {"look\u180eout.net", "U+180E is ignored by newer UTS #46 tables only"},
    {"look\u206bout.net", "U+206B is ignored by newer UTS #46 tables only"},
    {"\u04c0.com", "U+04C0 is mapped by newer UTS #46 tables only"},
    {"\U0002f868.com", "U+2F868 maps to U+36FC in newer UTS #46 tables only"},
    {"\u2183.com", "U+2183 is mapped by newer UTS #46 tables only"},
    {"\u1e9e.com", "U+1E9E stays deviation-free (xn--zca) in newer UTS #46 tables only"},
    {"\u1e9e.foo.com", "U+1E9E stays deviation-free (xn--zca) in newer UTS #46 tables only"},
};

// The table input a check belongs to ("https://" + input + "/x" for toascii).
std::string gap_key(const std::string& input) {
  if (input.starts_with("https://") && input.ends_with("/x") && !kKnownIdnaGaps.contains(input))
    return input.substr(8, input.size() - 10);
  return input;
}

class Mismatches {
 public:
  void add(const json& input, const json& base, std::string_view field, const std::string& expected,
           const std::string& got) {
    const std::string text = input.is_string() ? input.get<std::string>() : input.dump();
    const std::string line = "input " + quoted(input) + " base " + quoted(base) + ": " +
                             std::string(field) + " expected " + quoted(expected) + " got " +
                             quoted(got);
    // A mismatch on a listed gap is only recorded, not reported, so fixed_gaps can later tell
    // which gaps still fail.
    if (kKnownIdnaGaps.contains(gap_key(text))) {
      known_.insert(gap_key(text));
    } else {
      lines_.push_back(line);
    }
  }
  bool empty() const { return lines_.empty(); }
  std::string report(std::size_t cases) const {
    std::string out =
        std::to_string(lines_.size()) + " mismatches in " + std::to_string(cases) + " cases:\n";
    for (const std::string& line : lines_) out += "  " + line + "\n";
    return out;
  }
  // Known gaps of this table that now pass.
  std::vector<std::string> fixed_gaps(const std::set<std::string>& inputs_of_table) const {
    std::vector<std::string> fixed;
    for (const auto& [input, reason] : kKnownIdnaGaps) {
      // Only gaps whose input occurs in this table count, so a toascii-only gap is not reported as
      // fixed after the urltestdata run.
      if (inputs_of_table.contains(input) && !known_.contains(input)) fixed.push_back(input);
    }
    return fixed;
  }

 private:
  std::vector<std::string> lines_;
  std::set<std::string> known_;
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
  // The host getter carries the port only when one is set, e.g. "a:8080" or just "a".
  return url.port() ? url.host() + ":" + port_of(url) : url.host();
}

TEST(UrlWpt, UrlTestData) {
  const auto table = load_table("urltestdata.json");
  if (!table) GTEST_SKIP() << "no urltestdata.json in " << kWptDir;

  Mismatches mismatches;
  std::size_t cases = 0;
  std::set<std::string> inputs;
  for (const json& entry : *table) {
    // Plain strings in the tables are comments and are neither counted nor checked.
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const json& input = entry.at("input");
    inputs.insert(input.get<std::string>());
    const json& base = entry.at("base");

    // The result starts as a failure, so a string base that does not parse leaves the case failed
    // and satisfies cases that expect failure.
    telvo::Result<Url> url = telvo::fail("base does not parse");
    std::optional<Url> base_url;
    if (base.is_string()) {
      if (auto parsed = Url::parse(base.get<std::string>())) base_url = std::move(*parsed);
    }
    // The input is parsed only without a base or against a base that parsed.
    if (base.is_null() || base_url) {
      url = Url::parse(input.get<std::string>(), base_url ? &*base_url : nullptr);
    }

    // A case marked "failure" is a mismatch only if parsing succeeded, and then it reports the
    // href it got.
    if (entry.value("failure", false)) {
      if (url) mismatches.add(input, base, "result", "failure", url->href());
      continue;
    }
    if (!url) {
      // at() throws if a successful case lacks "href".
      mismatches.add(input, base, "result", entry.at("href"), "failure: " + url.error());
      continue;
    }
    const auto check = [&](std::string_view field, const std::string& got) {
      const auto expected = entry.find(field);
      // Fields the entry does not list are skipped, so every case checks only what the table
      // gives.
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
  // Guards against a table that parsed but held only comments, which would otherwise pass
  // vacuously.
  EXPECT_GT(cases, 0u);
  EXPECT_TRUE(mismatches.empty()) << mismatches.report(cases);
  // A listed gap that no longer fails is an error, so the list cannot outlive the gap it records.
  EXPECT_TRUE(mismatches.fixed_gaps(inputs).empty())
      << "known IDNA gaps that now pass; take them off the list: "
      << ::testing::PrintToString(mismatches.fixed_gaps(inputs));
}

TEST(UrlWpt, ToAscii) {
  const auto table = load_table("toascii.json");
  if (!table) GTEST_SKIP() << "no toascii.json in " << kWptDir;

  Mismatches mismatches;
  std::size_t cases = 0;
  std::set<std::string> inputs;
  // A null json, printed as null in reports because toascii cases have no base.
  const json no_base;
  for (const json& entry : *table) {
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const std::string input = entry.at("input");
    inputs.insert(input);
    const json& output = entry.at("output");
    // A null output means failure is expected, and "failure" is the text that value_or yields for
    // a failed conversion, so the two compare directly.
    const std::string expected = output.is_null() ? "failure" : output.get<std::string>();

    const auto direct = telvo::url::domain_to_ascii(input);
    if (direct.value_or("failure") != expected) {
      mismatches.add(input, no_base, "domain_to_ascii", expected, direct.value_or("failure"));
    }

    // As the web-platform test does it: the host of a URL.
    const auto url = Url::parse("https://" + input + "/x");
    const std::string got = url ? url->host() : "failure: " + url.error();
    // With a null output, any successful parse is a mismatch. Otherwise the host must equal the
    // expected text, which a "failure: ..." string never does.
    if ((output.is_null() && url) || (!output.is_null() && got != expected)) {
      // The wrapped URL is passed as the input, and gap_key unwraps it so that gap entries still
      // match.
      mismatches.add("https://" + input + "/x", no_base, "host", expected, got);
    }
  }
  EXPECT_GT(cases, 0u);
  EXPECT_TRUE(mismatches.empty()) << mismatches.report(cases);
  EXPECT_TRUE(mismatches.fixed_gaps(inputs).empty())
      << "known IDNA gaps that now pass; take them off the list: "
      << ::testing::PrintToString(mismatches.fixed_gaps(inputs));
}

}  // namespace
