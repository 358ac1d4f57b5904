// Taking a command's page arguments from the call's JSON object, with exact
// types. A key that is absent, of the wrong type or out of range gives the
// argument error naming the command and the key; the command then answers
// with it and runs neither its caller check nor its body:
//
//   const auto count = take_u32(call, "count");
//   if (!count) return count.error();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/ipc_call.h"

namespace telvo::commands {

// A taken argument, or the argument error.
template <typename T>
class Arg {
 public:
  Arg(T value) : value_(std::move(value)) {}
  Arg(CommandError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& operator*() { return std::get<T>(value_); }
  const T& operator*() const { return std::get<T>(value_); }
  T* operator->() { return &std::get<T>(value_); }
  const T* operator->() const { return &std::get<T>(value_); }

  // Only when !ok().
  const CommandError& error() const { return std::get<CommandError>(value_); }

 private:
  std::variant<T, CommandError> value_;
};

// "invalid args `<key>` for command `<command>`: <why>".
CommandError argument_error(std::string_view command, std::string_view key, std::string_view why);

// The value under `key` (it lives in the call), or null when the key is
// absent. Arguments that are neither an object nor null (no arguments) give
// the argument error.
Arg<const nlohmann::json*> take_value(const IpcCall& call, std::string_view key);

// A JSON integer from 0 to 4,294,967,295 (no fraction, no text).
Arg<std::uint32_t> take_u32(const IpcCall& call, std::string_view key);
// As take_u32, or none for null or an absent key.
Arg<std::optional<std::uint32_t>> take_optional_u32(const IpcCall& call, std::string_view key);
// A signed 64-bit JSON integer, or none for null or an absent key.
Arg<std::optional<std::int64_t>> take_optional_i64(const IpcCall& call, std::string_view key);
Arg<std::string> take_string(const IpcCall& call, std::string_view key);
// A string, or none for null or an absent key.
Arg<std::optional<std::string>> take_optional_string(const IpcCall& call, std::string_view key);
Arg<bool> take_bool(const IpcCall& call, std::string_view key);

// A JSON object read as a record: `parse(object, why)` gives the record, or
// none after setting `why` (used in the argument error).
template <typename Record, typename Parse>
Arg<Record> take_record(const IpcCall& call, std::string_view key, Parse parse) {
  const auto value = take_value(call, key);
  if (!value) return value.error();
  if (!*value) return argument_error(call.command, key, "missing required key");
  if (!(*value)->is_object()) return argument_error(call.command, key, "expected an object");
  std::string why;
  std::optional<Record> record = parse(**value, why);
  if (!record) return argument_error(call.command, key, why);
  return std::move(*record);
}

}  // namespace telvo::commands
