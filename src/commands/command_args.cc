/*
 * Each take_ function first looks the key up through take_value, which tells three outcomes apart:
 * arguments that are not an object (a failure), an absent key (a null pointer) and a found value.
 * The required forms turn an absent key into the missing-key error, while the optional forms treat
 * an absent key and JSON null alike as none. Integers are checked by as_u32 and as_i64, and every
 * failure text is built by argument_error.
 */
#include "commands/command_args.h"

#include <limits>

namespace telvo::commands {
namespace {

constexpr std::string_view kMissing = "missing required key";
constexpr std::string_view kExpectedU32 = "expected an integer from 0 to 4294967295";
constexpr std::string_view kExpectedI64 = "expected a signed 64-bit integer or null";
constexpr std::string_view kExpectedString = "expected a string";
constexpr std::string_view kExpectedStringOrNull = "expected a string or null";
constexpr std::string_view kExpectedBool = "expected a boolean";

// Floating-point numbers are refused even when whole ("3.0"): only JSON
// integers count.
std::optional<std::uint32_t> as_u32(const nlohmann::ordered_json& value) {
  // A JSON integer may be stored as unsigned or as signed, so both kinds are checked: 4294967296
  // fails the upper bound, -1 fails the sign test, and 7 passes either way.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= kMax) return static_cast<std::uint32_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax) {
      return static_cast<std::uint32_t>(number);
    }
  }
  return std::nullopt;
}

// An unsigned value above the int64 maximum, such as 9223372036854775808, does not fit and gives
// none; any signed value is taken as it is.
std::optional<std::int64_t> as_i64(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

// For command `tab_close`, key `id` and the missing-key reason, the text reads: invalid args `id`
// for command `tab_close`: missing required key.
Failure argument_error(std::string_view command, std::string_view key, std::string_view why) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += why;
  return fail(std::move(text));
}

Result<const nlohmann::ordered_json*> take_value(const IpcCall& call, std::string_view key) {
  // Null arguments mean the page sent none, so every key reads as absent rather than as a type
  // error.
  if (call.args.is_null()) return nullptr;
  if (!call.args.is_object()) {
    return argument_error(call.command, key, "the arguments are not a JSON object");
  }
  const auto found = call.args.find(key);
  if (found == call.args.end()) return nullptr;
  // The pointer aims into call.args and stays valid only while the call and its arguments are
  // unchanged.
  return &*found;
}

Result<std::uint32_t> take_u32(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value) return argument_error(call.command, key, kMissing);
  const auto number = as_u32(**value);
  if (!number) return argument_error(call.command, key, kExpectedU32);
  return *number;
}

Result<std::optional<std::uint32_t>> take_optional_u32(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  // An absent key and an explicit null both give an empty optional as a success; only a present
  // value that is not a fitting integer fails.
  if (!*value || (*value)->is_null()) return std::optional<std::uint32_t>();
  const auto number = as_u32(**value);
  // The u32 text gains " or null" because null is accepted here.
  if (!number) return argument_error(call.command, key, std::string(kExpectedU32) + " or null");
  return number;
}

Result<std::optional<std::int64_t>> take_optional_i64(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value || (*value)->is_null()) return std::optional<std::int64_t>();
  const auto number = as_i64(**value);
  if (!number) return argument_error(call.command, key, kExpectedI64);
  return number;
}

Result<std::string> take_string(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value) return argument_error(call.command, key, kMissing);
  // Numbers, booleans and other types are not turned into text; only a JSON string passes.
  if (!(*value)->is_string()) return argument_error(call.command, key, kExpectedString);
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> take_optional_string(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return argument_error(call.command, key, kExpectedStringOrNull);
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> take_bool(const IpcCall& call, std::string_view key) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value) return argument_error(call.command, key, kMissing);
  if (!(*value)->is_boolean()) return argument_error(call.command, key, kExpectedBool);
  return (*value)->get<bool>();
}

}  // namespace telvo::commands
