/*
 * Tests the pure tab rules without any application state. It covers how page titles are trimmed,
 * stripped of one suffix and cut by characters, which caller labels count as content tabs, and the
 * chat and mail addresses built from the CRM address. It also checks that every script placeholder
 * is filled with the CRM origin, and that the extra-tab counter never repeats a number across
 * threads.
 */
#include "tabs/tab_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvo::tabs {
namespace {

// Records a test failure when the text does not parse, then dereferences the result anyway, so
// every caller passes only addresses that parse.
url::Url parse(const char* text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

TEST(TabRulesTitle, Normalizes) {
  // 300 single-byte letters are cut to 200, so the limit is 200 characters.
  const std::string long_title(300, 'x');
  // 250 two-byte letters are 500 bytes; the expected first 400 bytes are exactly 200 letters, so
  // the cut counts characters, not bytes, and never splits a letter.
  const std::string long_turkish = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "ş";  // two bytes each
    return s;
  }();
  // Trimming comes first, then at most one exact-case " - OnlyOffice" suffix is removed; the
  // result is not trimmed again.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Müşteriler \n", "Müşteriler"},
      {"Rapor - OnlyOffice", "Rapor"},
      {"Rapor - OnlyOffice - OnlyOffice", "Rapor - OnlyOffice"},
      {"Rapor  - OnlyOffice", "Rapor "},  // white space before the suffix stays
      {"Rapor - onlyoffice", "Rapor - onlyoffice"},
      {"Rapor - OnlyOffice  ", "Rapor"},  // trimmed first, then the suffix goes
      {"   ", ""},
      {"\u3000Başlık\u00a0", "Başlık"},  // Unicode white space
      {long_title, std::string(200, 'x')},
      {long_turkish, long_turkish.substr(0, 400)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_page_title(c.in), c.out) << c.in;
}

// Only the exact lower-case labels crm, chat and mail, or any id that begins with "tab-", count;
// there is no trimming or case folding.
TEST(TabRulesContentTab, MatchesExactLabelsAndTabPrefix) {
  for (const char* yes : {"crm", "chat", "mail", "tab-", "tab-1", "tab-42", "tab-x"})
    EXPECT_TRUE(is_content_tab(yes)) << yes;
  for (const char* no : {"bar", "main", "CRM", "Chat", "TAB-1", "tab", "", " crm", "crm "})
    EXPECT_FALSE(is_content_tab(no)) << no;
}

// The chat and mail paths replace the CRM path, query and fragment but keep scheme, host and port;
// Main and Extra tabs have no fixed address.
TEST(TabRulesFixedUrl, JoinsChatAndMailPaths) {
  const url::Url crm = parse("https://crm.example:8443/app/home?x=1#top");
  auto chat = fixed_tab_url(TabKind::Chat, crm);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->href(), "https://crm.example:8443/chat");
  auto mail = fixed_tab_url(TabKind::Mail, parse("https://crm.example"));
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->href(), "https://crm.example/mail");
  EXPECT_FALSE(fixed_tab_url(TabKind::Main, crm));
  EXPECT_FALSE(fixed_tab_url(TabKind::Extra, crm));
}

// Every occurrence is replaced, not just the first; the two joined literals end in
// "__TELVO_TAB__". The origin drops path, query and fragment, and drops a default port (443 for
// https, 80 for http) but keeps 8443.
TEST(TabRulesPageScript, FillsEveryPlaceholder) {
  const std::string script =
      "o=__TELVO_ORIGIN__;o2=__TELVO_ORIGIN__;d=__TELVO_DIAG__;p=__TELVO_PLATFORM__;t=__TELVO_TAB_"
      "_";
  struct Case {
    const char* crm;
    TabKind kind;
    const char* out;
  } cases[] = {
      {"https://crm.example/x?y#z", TabKind::Main,
       "o=https://crm.example;o2=https://crm.example;d=false;p=linux;t=main"},
      {"https://crm.example:443/", TabKind::Chat,
       "o=https://crm.example;o2=https://crm.example;d=false;p=linux;t=chat"},
      {"https://crm.example:8443/", TabKind::Extra,
       "o=https://crm.example:8443;o2=https://crm.example:8443;d=false;p=linux;t=extra"},
      {"http://10.0.0.5:80/", TabKind::Mail,
       "o=http://10.0.0.5;o2=http://10.0.0.5;d=false;p=linux;t=mail"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_script_for(script, parse(c.crm), c.kind), c.out);
}

// Two calls leave the counter at 3; eight threads taking 1000 numbers each must then get 8000
// distinct values running from 3 through 8002, so no number is handed out twice.
TEST(TabRulesCounter, NeverReusesANumber) {
  ExtraTabCounter counter;
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.next(), 2u);

  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint32_t>> taken(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(counter.next());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(*all.begin(), 3u);
  EXPECT_EQ(*all.rbegin(), 8002u);
}

}  // namespace
}  // namespace telvo::tabs
