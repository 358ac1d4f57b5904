/*
 * Tests the text of a log record. format_timestamp gives a UTC stamp with microseconds, and
 * format_record lays out the stamp, the level right-aligned in five columns, the message and the
 * key=value fields. The tests also cover the quoted form for strings and colour codes that only
 * wrap the plain text. Logger must filter, then hand each record whole to its Sink, which
 * CaptureSink collects for comparison. The logging macros must check the installed logger before
 * evaluating any field.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_filter.h"
#include "log/log_record.h"
#include "log/logger.h"

namespace telvo::log {
namespace {

using namespace std::chrono;

// Matches the 27-character stamp "YYYY-MM-DDTHH:MM:SS.ffffffZ", one space, the level padded to
// five columns and one more space; 10 + 1 + 8 + 1 + 6 + 1 = 27, the length taken by substr below.
const std::regex kRecordStart(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) )");

// Appends each record to a vector owned by the test, which must outlive the sink; colour is false,
// so records arrive without escape codes.
class CaptureSink final : public Sink {
 public:
  explicit CaptureSink(std::vector<std::string>& records) : records_(records) {}
  bool colour() const override { return false; }
  void write(std::string_view record) const override {
    // write is const, so the mutex is mutable; the lock keeps appends from interleaving if records
    // arrive from more than one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace_back(record);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string>& records_;
};

// Builds a time point from calendar fields through sys_days, which counts days in UTC, so no local
// zone enters the expected values.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

TEST(LogFormat, TimestampIsUtcWithMicroseconds) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // Beyond ordinary times, the cases cover a leap day, a single-digit microsecond padded to six
  // places, and one microsecond before the epoch, which must roll back to 1969-12-31 rather than
  // print a negative fraction.
  const Case cases[] = {
      {at(2026, 1, 31, 9, 5, 7, 123456), "2026-01-31T09:05:07.123456Z"},
      {at(2026, 12, 31, 23, 59, 59, 999999), "2026-12-31T23:59:59.999999Z"},
      {at(2024, 2, 29, 0, 0, 0, 7), "2024-02-29T00:00:00.000007Z"},
      {system_clock::time_point{} - microseconds{1}, "1969-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_timestamp(c.time), c.text);
}

TEST(LogFormat, TimestampDoesNotDependOnTheLocalZone) {
  // TZ is process-wide, so its old value, or its absence, is kept to be restored; tzset makes the
  // C library reread it each time it changes.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Istanbul", 1);
  tzset();
  // The text is taken under the foreign zone, but the check comes after TZ is restored, so a
  // failing expectation cannot leave the zone changed for later tests.
  const std::string text = format_timestamp(at(2026, 1, 31, 9, 5, 7, 0));
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(text, "2026-01-31T09:05:07.000000Z");
}

TEST(LogFormat, LevelsAreRightAlignedInFiveColumns) {
  const auto time = at(2026, 1, 31, 9, 5, 7, 123456);
  struct Case {
    Level level;
    const char* line;
  };
  // INFO and WARN are four letters and get one leading space, which is why those lines show two
  // spaces after the Z.
  const Case cases[] = {
      {Level::Trace, "2026-01-31T09:05:07.123456Z TRACE olay\n"},
      {Level::Debug, "2026-01-31T09:05:07.123456Z DEBUG olay\n"},
      {Level::Info, "2026-01-31T09:05:07.123456Z  INFO olay\n"},
      {Level::Warn, "2026-01-31T09:05:07.123456Z  WARN olay\n"},
      {Level::Error, "2026-01-31T09:05:07.123456Z ERROR olay\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_record(time, c.level, "olay", {}, false), c.line);
}

TEST(LogFormat, FieldsFollowInDeclaredOrderWithTheirValueForms) {
  // Shows each value form: a plain string goes in as is, even with a space; quoted() adds quotes;
  // bools print as words; signed, long and unsigned long long integers print in decimal; 0.25
  // prints as written; and a std::string behaves like a C string.
  const std::array<Field, 9> fields{
      Field("url", "https://crm.example/a b"),
      Field("path", quoted("/home/ayşe/.local/state/TelvoDesktop/telvo.log")),
      Field("test", true),
      Field("muted", false),
      Field("args", 2),
      Field("delta", -15L),
      Field("bytes", 5'242'881ULL),
      Field("ratio", 0.25),
      Field("label", std::string("crm")),
  };
  EXPECT_EQ(format_record(at(2026, 1, 31, 9, 5, 7, 123456), Level::Info, "Telvo Desktop başlıyor",
                          fields, false),
            "2026-01-31T09:05:07.123456Z  INFO Telvo Desktop başlıyor"
            " url=https://crm.example/a b"
            " path=\"/home/ayşe/.local/state/TelvoDesktop/telvo.log\""
            " test=true muted=false args=2 delta=-15 bytes=5242881 ratio=0.25 label=crm\n");
}

TEST(LogFormat, QuotedFormEscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    const char* quoted_form;
  };
  const Case cases[] = {
      {"/tmp/telvo.log", R"("/tmp/telvo.log")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},  // a C1 control
      {"şğıİçöü €", R"("şğıİçöü €")"},
      {"a\xff"
       "b",
       R"("a\xFFb")"},
      {"\xe2\x82", R"("\xE2\x82")"},  // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(Field("path", quoted(c.text)).value, c.quoted_form);
}

TEST(LogFormat, ColourCodesOnlyDecorate) {
  const auto time = at(2026, 1, 31, 9, 5, 7, 123456);
  const std::array<Field, 2> fields{Field("tab", "crm"), Field("count", 3)};
  const std::string plain = format_record(time, Level::Warn, "olay", fields, false);
  const std::string coloured = format_record(time, Level::Warn, "olay", fields, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  // Removing every SGR sequence from the coloured text must give back the plain text exactly, so
  // colour never adds, drops or reorders anything else.
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), plain);
}

TEST(LogFormat, LoggerFiltersAndWritesWholeRecordsWithTheCurrentTime) {
  std::vector<std::string> records;
  // The filter string is valid, so dereferencing the optional from parse is sound here.
  const Logger logger(*Filter::parse("warn,telvo_desktop::tabs=debug"),
                      std::make_unique<CaptureSink>(records));
  EXPECT_TRUE(logger.enabled(Level::Debug, kTargetTabs));
  EXPECT_FALSE(logger.enabled(Level::Info, kTargetRoot));

  // The stamps are fixed-width, zero-padded UTC text, so comparing them as strings orders them as
  // times; the record's stamp must fall between the two readings.
  const auto before = system_clock::now();
  const std::array<Field, 1> fields{Field("id", "tab-3")};
  logger.emit(Level::Debug, "sekme açıldı", fields);
  const auto after = system_clock::now();

  ASSERT_EQ(records.size(), 1u);
  const std::string& record = records[0];
  EXPECT_TRUE(std::regex_search(record, kRecordStart)) << record;
  EXPECT_TRUE(record.ends_with("Z DEBUG sekme açıldı id=tab-3\n")) << record;
  const std::string stamp = record.substr(0, 27);
  EXPECT_GE(stamp, format_timestamp(before));
  EXPECT_LE(stamp, format_timestamp(after));
}

// The macros test the installed logger before they build any field, so a
// disabled event never computes its values. Installing is for good, so this
// runs in a child process.
TEST(LogFormatDeathTest, DisabledEventDoesNotComputeItsFields) {
  // Runs in the forked child of EXPECT_EXIT, because installing a logger cannot be undone; exit
  // codes 2, 3 and 4 show which check failed.
  const auto child = [] {
    int computed = 0;
    const auto count = [&computed] { return ++computed; };
    // With no logger installed the event is dropped and count() must never run.
    TELVO_ERROR(kTargetRoot, "kurulmadan önce", {"n", count()});  // nothing installed yet
    if (computed != 0 || enabled(Level::Error, kTargetRoot)) _exit(2);

    install_logger(std::make_unique<Logger>(*Filter::parse("warn"),
                                            std::make_unique<StreamSink>(STDERR_FILENO, false)));
    TELVO_DEBUG(kTargetTabs, "görünmez", {"n", count()});
    TELVO_INFO(kTargetRoot, "görünmez", {"n", count()});
    if (computed != 0) _exit(3);
    // The only event that passes warn, so n=1 is the first and only count() call, and the final
    // exit checks exactly that.
    TELVO_WARN(kTargetWindow, "görünür", {"n", count()}, {"ok", true});
    TELVO_ERROR(kTargetRoot, "alansız");
    _exit(computed == 1 ? 0 : 4);
  };
  // The expected text is searched for in the child's standard error; the second record's stamp is
  // matched loosely because its exact time is not known.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "Z  WARN görünür n=1 ok=true\n[-0-9T:.]+Z ERROR alansız\n");
}

}  // namespace
}  // namespace telvo::log
