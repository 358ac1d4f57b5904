/*
 * Checks the command dispatcher and its helpers: the one-answer reply channel, exact command-name
 * lookup, main-thread commands that run inside invoke_handler, task commands that run on a
 * TaskPool, failures inside bodies, argument takers with their error texts, and caller checks with
 * their logging. Answers collects what each IpcReply delivers, and make_call builds an IpcCall
 * whose reply feeds it. Task tests must wait on Answers, because the answer can arrive after
 * invoke_handler has returned.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "commands/ipc_call.h"
#include "commands/task_pool.h"
#include "log/log_filter.h"
#include "log/logger.h"
#include "log_capture.h"

namespace telvo::commands {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// What the page's promise saw: every answer the reply channel delivered.
class Answers {
 public:
  // One delivery: a resolved answer's text parsed as JSON, or a rejection's text kept as a JSON
  // string.
  struct Answer {
    bool resolved;
    json payload;
  };

  // The returned function captures this, so the Answers object must outlive every reply built from
  // it. A resolved text that is not valid JSON makes json::parse throw inside the sink.
  shell::IpcReply::Deliver sink() {
    return [this](bool resolved, std::string text) {
      json payload = resolved ? json::parse(text) : json(text);
      // Notified under the lock, so a waiter that has seen the answer may
      // destroy this object at once.
      std::lock_guard lock(mutex_);
      answers_.push_back({resolved, std::move(payload)});
      changed_.notify_all();
    };
  }

  // Returns a copy taken under the lock, so a task thread can keep delivering while the caller
  // inspects the copy.
  std::vector<Answer> all() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }

  // Waits (bounded) until at least `count` answers arrived.
  bool wait_for(std::size_t count) {
    // Bounded at 5 s, so a lost answer fails the test instead of hanging it; the predicate also
    // covers answers that arrived before the wait began.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return answers_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

// The application handle holds an empty shared pointer, so bodies run through this helper must not
// use call.app.
IpcCall make_call(std::string command, json args, std::string caller, Answers& answers) {
  return IpcCall{std::move(command), std::move(args), std::move(caller),
                 shell::AppHandle(std::shared_ptr<shell::AppShared>()),
                 shell::IpcReply(answers.sink())};
}

// Asserting exactly one answer catches both a missing answer and a second delivery.
void expect_only_answer(const Answers& answers, bool resolved, const json& payload) {
  const auto all = answers.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].resolved, resolved);
  EXPECT_EQ(all[0].payload, payload);
}

// ---------------------------------------------------------------------------
// The reply channel
// ---------------------------------------------------------------------------

TEST(DispatcherReply, AnswersOnceAndIgnoresTheRest) {
  Answers answers;
  {
    shell::IpcReply reply(answers.sink());
    EXPECT_TRUE(reply.pending());
    // The first answer settles the reply, and pending() turns false at once.
    reply.resolve(json{{"a", 1}});
    EXPECT_FALSE(reply.pending());
    // Both later attempts must be ignored, and so must the destructor at the closing brace,
    // because the reply is no longer pending.
    reply.reject("ikinci");
    reply.settle(json(2));
  }  // dropping an answered reply adds nothing
  expect_only_answer(answers, true, json{{"a", 1}});
}

TEST(DispatcherReply, ErrorTextGoesToThePageAsAJsonString) {
  Answers answers;
  // A failure passed to settle becomes a rejection whose text reaches the page unchanged.
  shell::IpcReply(answers.sink()).settle(fail("sabit sekme kapatılamaz"));
  expect_only_answer(answers, false, json("sabit sekme kapatılamaz"));
}

TEST(DispatcherReply, DroppedUnansweredRejects) {
  Answers answers;
  { shell::IpcReply reply(answers.sink()); }
  // A reply destroyed while still pending rejects by itself with this fixed text.
  expect_only_answer(answers, false, json("command ended without an answer"));
}

TEST(DispatcherReply, MovedReplyAnswersOnlyFromItsNewOwner) {
  Answers answers;
  {
    shell::IpcReply first(answers.sink());
    shell::IpcReply second(std::move(first));
    // Moving hands the obligation to answer to the new reply, and the moved-from one stops being
    // pending.
    EXPECT_FALSE(first.pending());
    first.resolve(json(1));  // owes nothing any more
    EXPECT_TRUE(answers.all().empty());
    second.resolve(json(2));
  }
  expect_only_answer(answers, true, json(2));
}

TEST(DispatcherReply, SinkThatThrowsIsContainedAndCalledOnce) {
  int calls = 0;
  {
    // The sink throws on every call; the reply must contain the exception.
    shell::IpcReply reply([&calls](bool, std::string) {
      ++calls;
      throw std::runtime_error("köprü kapandı");
    });
    EXPECT_NO_THROW(reply.resolve(json(1)));
  }
  // One call shows that the destructor did not deliver again after the failed delivery.
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Name matching and running in place
// ---------------------------------------------------------------------------

struct Registered {
  int runs = 0;
  std::thread::id thread;
};

// The three main-thread commands cover a null answer, a value and a failure; only nav_back records
// a run and the thread it ran on.
CommandTable table_with(Registered& seen) {
  CommandTable table;
  table.add("nav_back", CommandKind::MainThread, [&seen](IpcCall&) -> CommandResult {
    ++seen.runs;
    seen.thread = std::this_thread::get_id();
    return json(nullptr);
  });
  table.add("win_is_maximized", CommandKind::MainThread,
            [](IpcCall&) -> CommandResult { return json(true); });
  table.add("open_devtools", CommandKind::MainThread,
            [](IpcCall&) -> CommandResult { return fail("desteklenmiyor"); });
  return table;
}

TEST(DispatcherNames, OnlyTheWholeExactNameIsACommand) {
  Registered seen;
  TaskPool pool(1);
  Dispatcher dispatcher(table_with(seen), pool);
  // Each name differs from a registered one by case, surrounding space, one letter, separator,
  // prefix or an embedded NUL; the last two are unregistered or empty. The (pointer, 9)
  // constructor keeps the NUL as a ninth character.
  for (const std::string& name :
       {std::string("Nav_back"), std::string("NAV_BACK"), std::string("nav_back "),
        std::string(" nav_back"), std::string("nav_bac"), std::string("nav_backs"),
        std::string("nav-back"), std::string("nav_back\0", 9), std::string("plugin:nav_back"),
        std::string("tab_close"), std::string()}) {
    Answers answers;
    IpcCall call = make_call(name, json::object(), "bar", answers);
    // A refused call must come back untouched: the lines below still read call.command and
    // call.reply after std::move, so invoke_handler must not move from a call it does not take.
    EXPECT_FALSE(dispatcher.invoke_handler(std::move(call))) << '"' << name << '"';
    // Left to the bridge: still unanswered, and the bridge's own not-found
    // error is what the page gets.
    EXPECT_TRUE(call.reply.pending()) << name;
    EXPECT_EQ(call.command, name);
    // The test stands in for the bridge and answers with its not-found error, showing that the
    // reply still works.
    call.reply.reject("command " + name + " not found");
    expect_only_answer(answers, false, json("command " + name + " not found"));
  }
  EXPECT_EQ(seen.runs, 0);
}

// Main-thread bodies run inside invoke_handler, so each answer is already there without any
// waiting.
TEST(DispatcherNames, RegisteredCommandRunsInPlaceAndAnswersOnce) {
  Registered seen;
  TaskPool pool(1);
  Dispatcher dispatcher(table_with(seen), pool);

  struct Case {
    const char* command;
    bool resolved;
    json payload;
  };
  for (const Case& c : std::vector<Case>{{"nav_back", true, json(nullptr)},
                                         {"win_is_maximized", true, json(true)},
                                         {"open_devtools", false, json("desteklenmiyor")}}) {
    Answers answers;
    EXPECT_TRUE(dispatcher.invoke_handler(make_call(c.command, json::object(), "bar", answers)));
    // Answered before invoke_handler returned.
    expect_only_answer(answers, c.resolved, c.payload);
  }
  // One run for one nav_back call, on the test's own thread.
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST(DispatcherNamesDeathTest, RegisteringANameTwiceIsAProgrammingError) {
  // Runs in the death-test child, because registering the name a second time ends that process
  // with the quoted message.
  const auto child = [] {
    CommandTable table;
    table.add("nav_back", CommandKind::MainThread,
              [](IpcCall&) -> CommandResult { return nullptr; });
    table.add("nav_back", CommandKind::MainThread,
              [](IpcCall&) -> CommandResult { return nullptr; });
  };
  EXPECT_DEATH(child(), "command nav_back registered twice");
}

// ---------------------------------------------------------------------------
// Failures inside a body
// ---------------------------------------------------------------------------

TEST(DispatcherFailures, ThrowingBodyIsAnsweredWithAnError) {
  // Covers a std::exception from a main-thread body, a non-exception throw, and an exception from
  // a task body.
  CommandTable table;
  table.add("nav_reload", CommandKind::MainThread,
            [](IpcCall&) -> CommandResult { throw std::runtime_error("bozuk"); });
  table.add("nav_forward", CommandKind::MainThread, [](IpcCall&) -> CommandResult { throw 42; });
  table.add("tab_new", CommandKind::Task,
            [](IpcCall&) -> CommandResult { throw std::logic_error("görevde bozuk"); });
  TaskPool pool(1);
  Dispatcher dispatcher(std::move(table), pool);

  for (const char* command : {"nav_reload", "nav_forward", "tab_new"}) {
    Answers answers;
    EXPECT_TRUE(dispatcher.invoke_handler(make_call(command, json::object(), "bar", answers)));
    ASSERT_TRUE(answers.wait_for(1)) << command;
    // Every page answer has the same shape and names only the command, never the thrown text.
    expect_only_answer(answers, false, json("command `" + std::string(command) + "` failed"));
  }
}

TEST(DispatcherFailures, BodyThatKeepsTheReplyAnswersLaterOrIsRejectedWhenItDropsIt) {
  std::optional<shell::IpcReply> kept;
  CommandTable table;
  table.add("update_install", CommandKind::MainThread, [&kept](IpcCall& call) -> CommandResult {
    // The body takes the reply out of the call, so the value it returns is dropped by the
    // moved-from reply.
    kept.emplace(std::move(call.reply));
    return json("ignored");  // the call is no longer this body's to answer
  });
  TaskPool pool(1);
  Dispatcher dispatcher(std::move(table), pool);

  Answers later;
  EXPECT_TRUE(dispatcher.invoke_handler(make_call("update_install", json::object(), "bar", later)));
  EXPECT_TRUE(later.all().empty());
  // Answering through the kept reply delivers the body's own answer later.
  kept->resolve(json("sonra"));
  expect_only_answer(later, true, json("sonra"));

  Answers dropped;
  // emplace on the second call destroys the first reply, which is already answered and delivers
  // nothing, and keeps the new one.
  EXPECT_TRUE(
      dispatcher.invoke_handler(make_call("update_install", json::object(), "bar", dropped)));
  EXPECT_TRUE(dropped.all().empty());
  // Dropping the unanswered kept reply gives the standard rejection.
  kept.reset();
  expect_only_answer(dropped, false, json("command ended without an answer"));
}

// ---------------------------------------------------------------------------
// Task commands
// ---------------------------------------------------------------------------

TEST(DispatcherTasks, RunOffTheCallingThreadAndInvokeReturnsAtOnce) {
  Answers answers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> ran_on;
  CommandTable table;
  // The body answers through call.reply before returning, so the value it returns must be ignored.
  table.add("tab_close", CommandKind::Task, [&](IpcCall& call) -> CommandResult {
    ran_on.set_value(std::this_thread::get_id());
    released.wait();
    call.reply.resolve(json(call.caller));
    return json("second answer, ignored");
  });
  // The future is taken before any task can run, since a promise's future can be taken only once.
  auto thread = ran_on.get_future();
  {
    // The pool and dispatcher live in this block so that the pool's destruction joins its workers
    // before the final check.
    TaskPool pool(4);
    Dispatcher dispatcher(std::move(table), pool);

    // The body waits until released, so a dispatcher that ran it in place
    // would never get past this call.
    EXPECT_TRUE(
        dispatcher.invoke_handler(make_call("tab_close", {{"id", "tab-1"}}, "bar", answers)));
    ASSERT_EQ(thread.wait_for(5s), std::future_status::ready);
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    // Nothing is answered while the body is blocked, which also shows that invoke_handler does not
    // answer a task call itself.
    EXPECT_TRUE(answers.all().empty());

    release.set_value();
    ASSERT_TRUE(answers.wait_for(1));
  }
  // The pool has joined its workers: the task, with whatever the dispatcher
  // does after the body returns, is over, and a second answer would be here.
  expect_only_answer(answers, true, json("bar"));
}

// The four task commands can run at the same time: four tasks that each
// wait for all four to have started finish only on four workers.
TEST(DispatcherTasks, CommandPoolRunsFourTasksAtOnce) {
  // Shared by the four bodies: each one counts itself in and then waits up to 5 s for started to
  // reach 4.
  std::mutex mutex;
  std::condition_variable all_in;
  int started = 0;
  CommandTable table;
  for (const char* name : {"open_tab", "tab_close", "tab_activate", "tab_new"}) {
    table.add(name, CommandKind::Task, [&](IpcCall&) -> CommandResult {
      std::unique_lock lock(mutex);
      ++started;
      all_in.notify_all();
      const bool together = all_in.wait_for(lock, 5s, [&] { return started == 4; });
      // Each body returns true only if all four were running at the same time; with fewer than
      // four workers, some bodies time out and answer false.
      return json(together);
    });
  }
  // Uses the program's shared command pool rather than a local one, so the check is on that pool's
  // worker count.
  Dispatcher dispatcher(std::move(table), command_task_pool());

  Answers answers;
  for (const char* name : {"open_tab", "tab_close", "tab_activate", "tab_new"}) {
    EXPECT_TRUE(dispatcher.invoke_handler(make_call(name, json::object(), "bar", answers)));
  }
  // All four answers go to the same Answers, in whatever order the tasks finish.
  ASSERT_TRUE(answers.wait_for(4));
  for (const auto& answer : answers.all()) {
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.payload, json(true));
  }
}

TEST(DispatcherTasks, PoolRunsWhatIsQueuedBeforeItStopsAndSurvivesAThrowingTask) {
  std::vector<int> ran;
  {
    // One worker, so the tasks run one at a time and in order, and ran is touched only by that
    // worker until the destructor joins it.
    TaskPool pool(1);
    // The throwing task comes first; the tasks after it must still run.
    pool.post([] { throw std::runtime_error("görev bozuk"); });
    for (int i = 0; i < 10; ++i) pool.post([&ran, i] { ran.push_back(i); });
  }
  // All ten ran in order, which shows that destruction waits for queued tasks instead of dropping
  // them.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(DispatcherTasks, TaskIsAnsweredWithWhatItsBodyReturns) {
  Answers answers;
  CommandTable table;
  // The answer is computed from the call's arguments on the worker thread.
  table.add("tab_activate", CommandKind::Task,
            [](IpcCall& call) -> CommandResult { return json(call.args.at("id")); });
  TaskPool pool(2);
  Dispatcher dispatcher(std::move(table), pool);
  EXPECT_TRUE(
      dispatcher.invoke_handler(make_call("tab_activate", {{"id", "tab-2"}}, "bar", answers)));
  ASSERT_TRUE(answers.wait_for(1));
  expect_only_answer(answers, true, json("tab-2"));
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

// Expected: the value, or the reason after "invalid args `<key>` for command
// `<command>`: ".
struct Why {
  // Holds only the reason text; check_args adds the key and command prefix before comparing.
  std::string text;
};

template <typename T>
struct ArgCase {
  const char* name;
  json args;
  std::variant<T, Why> expected;
};

// For each case, builds a call with those arguments, runs take(call, key) and compares either the
// value or the full error text. The command name appears only in the error text.
template <typename T, typename Take>
void check_args(const char* command, const char* key, const std::vector<ArgCase<T>>& cases,
                Take take) {
  for (const ArgCase<T>& c : cases) {
    Answers answers;
    const IpcCall call = make_call(command, c.args, "bar", answers);
    const Result<T> got = take(call, key);
    if (const T* value = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *value) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), std::string("invalid args `") + key + "` for command `" + command +
                                 "`: " + std::get<Why>(c.expected).text)
          << c.name;
    }
  }
}

// The common reasons shared by several argument types.
const Why kMissing{"missing required key"};
const Why kNotU32{"expected an integer from 0 to 4294967295"};
const Why kNotObject{"the arguments are not a JSON object"};

TEST(DispatcherArgs, U32) {
  // Floats are refused even when whole, such as 3.0 and 1e2, and 4294967296 is one past the 32-bit
  // range. Key lookup is case-sensitive. Null arguments count as a missing key, while an array is
  // not an object.
  check_args<std::uint32_t>(
      "report_tab_unread", "count",
      {
          {"zero", {{"count", 0}}, 0u},
          {"largest", {{"count", 4294967295u}}, 4294967295u},
          {"extra keys ignored", {{"count", 7}, {"counts", "x"}, {"id", nullptr}}, 7u},
          {"one above", {{"count", 4294967296u}}, kNotU32},
          {"negative", {{"count", -1}}, kNotU32},
          {"most negative", {{"count", std::numeric_limits<std::int64_t>::min()}}, kNotU32},
          {"fraction", json::parse(R"({"count":1.5})"), kNotU32},
          {"whole float", json::parse(R"({"count":3.0})"), kNotU32},
          {"exponent", json::parse(R"({"count":1e2})"), kNotU32},
          {"text", {{"count", "3"}}, kNotU32},
          {"boolean", {{"count", true}}, kNotU32},
          {"array", {{"count", {3}}}, kNotU32},
          {"null", {{"count", nullptr}}, kNotU32},
          {"absent", json::object(), kMissing},
          {"other letter case", {{"Count", 3}}, kMissing},
          {"no arguments at all", json(), kMissing},
          {"arguments not an object", json::array({3}), kNotObject},
      },
      take_u32);
}

TEST(DispatcherArgs, U32OrNull) {
  using Value = std::optional<std::uint32_t>;
  // The optional taker uses the same reason with " or null" appended.
  const Why not_u32{kNotU32.text + " or null"};
  // An absent key and an explicit null both give an empty value, and both are distinct from a
  // refusal.
  check_args<Value>("report_live_status", "unread",
                    {
                        {"empty object", json::object(), Value()},
                        {"null", {{"unread", nullptr}}, Value()},
                        {"zero", {{"unread", 0}}, Value(0)},
                        {"largest", {{"unread", 4294967295u}}, Value(4294967295u)},
                        {"negative", {{"unread", -1}}, not_u32},
                        {"fraction", json::parse(R"({"unread":1.5})"), not_u32},
                        {"text", {{"unread", "3"}}, not_u32},
                        {"too big", {{"unread", 4294967296u}}, not_u32},
                    },
                    take_optional_u32);
}

TEST(DispatcherArgs, SignedIntegerOrNull) {
  using Value = std::optional<std::int64_t>;
  // Covers both ends of the 64-bit range and the values one step beyond each end; whole floats,
  // text and booleans are also refused.
  const Why not_i64{"expected a signed 64-bit integer or null"};
  check_args<Value>(
      "store_device_token", "id",
      {
          {"absent", {{"token", "t"}}, Value()},
          {"null", {{"token", "t"}, {"id", nullptr}}, Value()},
          {"negative", {{"id", -5}}, Value(-5)},
          {"largest", {{"id", std::numeric_limits<std::int64_t>::max()}}, Value(INT64_MAX)},
          {"smallest", {{"id", std::numeric_limits<std::int64_t>::min()}}, Value(INT64_MIN)},
          {"one above", json::parse(R"({"id":9223372036854775808})"), not_i64},
          {"one below", json::parse(R"({"id":-9223372036854775809})"), not_i64},
          {"whole float", json::parse(R"({"id":1.0})"), not_i64},
          {"text", {{"id", "1"}}, not_i64},
          {"boolean", {{"id", false}}, not_i64},
      },
      take_optional_i64);
}

TEST(DispatcherArgs, String) {
  // Strings are taken exactly as sent, so empty and space-padded ids are kept, but null is a type
  // error.
  check_args<std::string>("tab_close", "id",
                          {
                              {"label", {{"id", "tab-1"}}, std::string("tab-1")},
                              {"empty", {{"id", ""}}, std::string()},
                              {"not trimmed", {{"id", " crm "}}, std::string(" crm ")},
                              {"null", {{"id", nullptr}}, Why{"expected a string"}},
                              {"number", {{"id", 1}}, Why{"expected a string"}},
                              {"object", {{"id", json::object()}}, Why{"expected a string"}},
                              {"absent", {{"ids", "tab-1"}}, kMissing},
                          },
                          take_string);
}

TEST(DispatcherArgs, StringOrNull) {
  using Value = std::optional<std::string>;
  const Why not_string{"expected a string or null"};
  // Empty text is a present value, not null.
  check_args<Value>("open_tab", "title",
                    {
                        {"absent", {{"url", "https://x/"}}, Value()},
                        {"null", {{"title", nullptr}}, Value()},
                        {"text", {{"title", "Rapor"}}, Value("Rapor")},
                        {"empty text", {{"title", ""}}, Value("")},
                        {"number", {{"title", 5}}, not_string},
                        {"boolean", {{"title", true}}, not_string},
                    },
                    take_optional_string);
}

TEST(DispatcherArgs, Bool) {
  const Why not_bool{"expected a boolean"};
  // Only JSON booleans are accepted; 1 and "true" are refused.
  check_args<bool>("report_auth_change", "authenticated",
                   {
                       {"true", {{"authenticated", true}}, true},
                       {"false", {{"authenticated", false}}, false},
                       {"one", {{"authenticated", 1}}, not_bool},
                       {"text", {{"authenticated", "true"}}, not_bool},
                       {"null", {{"authenticated", nullptr}}, not_bool},
                       {"absent", json::object(), kMissing},
                   },
                   take_bool);
}

struct Titled {
  std::string title;
  friend bool operator==(const Titled&, const Titled&) = default;
};

// The record's own parse decides the fields, and its failure text becomes the reason after the
// standard prefix.
Result<Titled> parse_titled(const json& object) {
  const auto title = object.find("title");
  if (title == object.end() || !title->is_string()) return fail("title is not a string");
  return Titled{title->get<std::string>()};
}

TEST(DispatcherArgs, Record) {
  check_args<Titled>(
      "report_page_state", "report",
      {
          {"object", {{"report", {{"title", "Ana sayfa"}, {"x", 1}}}}, Titled{"Ana sayfa"}},
          {"record refuses it", {{"report", {{"title", 5}}}}, Why{"title is not a string"}},
          {"array", {{"report", {1, 2}}}, Why{"expected an object"}},
          {"null", {{"report", nullptr}}, Why{"expected an object"}},
          {"text", {{"report", "{}"}}, Why{"expected an object"}},
          {"absent", json::object(), kMissing},
      },
      [](const IpcCall& call, std::string_view key) {
        // take_record first requires an object, giving "expected an object" for arrays, null and
        // text, and then hands the object to parse_titled.
        return take_record<Titled>(call, key, parse_titled);
      });
}

// A body written the documented way: arguments first, then the caller
// check, then the work. A missing argument is answered with the argument
// error, before the caller check and without the work.
TEST(DispatcherArgs, ArgumentErrorComesBeforeTheCallerCheckAndTheBody) {
  int worked = 0;
  CommandTable table;
  table.add("tab_set_color", CommandKind::MainThread, [&worked](IpcCall& call) -> CommandResult {
    // Arguments are read before the caller check, so a bad argument is reported even to a caller
    // that would be refused.
    const auto id = take_string(call, "id");
    if (!id) return id.failure();
    const auto color = take_optional_string(call, "color");
    if (!color) return color.failure();
    if (auto allowed = require_bar_caller(call.caller); !allowed) return allowed.failure();
    ++worked;
    return json(nullptr);
  });
  TaskPool pool(1);
  Dispatcher dispatcher(std::move(table), pool);

  struct Case {
    json args;
    const char* caller;
    bool resolved;
    json payload;
  };
  // In the second case, color is 5 and the caller is crm: the argument error wins over the caller
  // refusal. In the third, the arguments are fine, so the bar check refuses. In the last, extra
  // keys are ignored and the body does its work.
  for (const Case& c : std::vector<Case>{
           {json::object(), "bar", false,
            "invalid args `id` for command `tab_set_color`: missing required key"},
           {{{"id", "chat"}, {"color", 5}},
            "crm",
            false,
            "invalid args `color` for command `tab_set_color`: expected a string or null"},
           {{{"id", "chat"}}, "crm", false, "bu komut yalnızca pencere barından çağrılabilir"},
           {{{"id", "chat"}, {"color", "#112233"}, {"extra", 1}}, "bar", true, nullptr},
       }) {
    Answers answers;
    EXPECT_TRUE(dispatcher.invoke_handler(make_call("tab_set_color", c.args, c.caller, answers)));
    expect_only_answer(answers, c.resolved, c.payload);
  }
  // Only the last case reached the work.
  EXPECT_EQ(worked, 1);
}

// ---------------------------------------------------------------------------
// Caller checks
// ---------------------------------------------------------------------------

constexpr char kBarOnly[] = "bu komut yalnızca pencere barından çağrılabilir";
// The crm and content checks take their refusal text as an argument; the bar, content-or-bar and
// chat-or-mail checks use fixed texts.
constexpr char kCrmOnly[] = "yalnızca crm webview'ı bildirebilir";
constexpr char kContentOnly[] = "yalnızca CRM sekmeleri sekme açabilir";
constexpr char kNotAllowed[] = "yetkisiz";
constexpr char kChatOrMail[] = "yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir";

// Labels are matched exactly, with no change of case or trimming; any label beginning with "tab-",
// even "tab-" alone, counts as a content tab, but "tab" does not.
TEST(DispatcherCallerChecks, PassOrRefuseWithTheirTexts) {
  struct Case {
    const char* label;
    bool bar;
    bool crm;
    bool content;
    bool content_or_bar;
    bool chat_or_mail;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // label     bar    crm    content content/bar chat/mail
      {"bar",      true,  false, false,  true,       false},
      {"crm",      false, true,  true,   true,       false},
      {"chat",     false, false, true,   true,       true},
      {"mail",     false, false, true,   true,       true},
      {"tab-1",    false, false, true,   true,       false},
      {"tab-",     false, false, true,   true,       false},
      {"main",     false, false, false,  false,      false},
      {"foo",      false, false, false,  false,      false},
      {"tab",      false, false, false,  false,      false},
      {"Bar",      false, false, false,  false,      false},
      {"bar ",     false, false, false,  false,      false},
      {"crm ",     false, false, false,  false,      false},
      {"CHAT",     false, false, false,  false,      false},
      {"",         false, false, false,  false,      false},
  };
  // clang-format on
  const auto expect = [](const Result<void>& got, bool passes, const char* text, const char* label,
                         const char* check) {
    // When a check should refuse, its error text is compared as well, so a check that refuses with
    // the wrong text also fails.
    if (passes) {
      EXPECT_TRUE(got) << check << " \"" << label << '"';
    } else {
      ASSERT_FALSE(got) << check << " \"" << label << '"';
      EXPECT_EQ(got.error(), text) << check << " \"" << label << '"';
    }
  };
  for (const Case& c : cases) {
    expect(require_bar_caller(c.label), c.bar, kBarOnly, c.label, "bar");
    expect(require_crm_caller(c.label, kCrmOnly), c.crm, kCrmOnly, c.label, "crm");
    expect(require_content_tab_caller(c.label, kContentOnly), c.content, kContentOnly, c.label,
           "content");
    expect(require_content_or_bar_caller(c.label), c.content_or_bar, kNotAllowed, c.label,
           "content or bar");
    expect(require_chat_or_mail_caller(c.label), c.chat_or_mail, kChatOrMail, c.label,
           "chat or mail");
  }
}

// The whole standard error of a child that logged exactly these records.
std::string only_literal_records(const std::vector<std::string>& lines) {
  // Each line becomes a literal pattern, so its characters match only themselves.
  std::vector<std::string> patterns;
  for (const std::string& line : lines) patterns.push_back(telvo::testing::literal(line));
  return telvo::testing::only_records(patterns);
}

// Only the bar check logs, once per refusal, with the caller's label; the
// other checks refuse silently. The child's logger passes every event of the
// commands target and writes to standard error.
TEST(DispatcherCallerChecksDeathTest, BarCheckWarnsWithTheCaller) {
  const auto child = [] {
    // The filter passes every event of the commands target, so anything the checks log at any
    // level shows up on standard error.
    telvo::testing::run_logged("telvo_desktop::commands=trace", [] {
      // Passed, then refused each time.
      bool ok = require_bar_caller("bar").has_value();
      // Of the six refusals, only the two bar ones, with callers crm and tab-7, should log; the
      // first bar call passes and logs nothing.
      ok = !require_bar_caller("crm") && ok;
      ok = !require_crm_caller("bar", kCrmOnly) && ok;
      ok = !require_content_tab_caller("bar", kContentOnly) && ok;
      ok = !require_content_or_bar_caller("foo") && ok;
      ok = !require_chat_or_mail_caller("crm") && ok;
      ok = !require_bar_caller("tab-7") && ok;
      return ok;
    });
  };
  // Exit code 0 goes with every check having behaved as expected, and standard error must hold
  // exactly the two warnings, each naming its caller.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              only_literal_records({"WARN yetkisiz komut çağrısı reddedildi caller=crm",
                                    "WARN yetkisiz komut çağrısı reddedildi caller=tab-7"}));
}

}  // namespace
}  // namespace telvo::commands
