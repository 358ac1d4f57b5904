// Taking a command's page arguments from the call's JSON object, with exact
// types. A key that is absent, of the wrong type or out of range gives the
// argument error naming the command and the key; the command then answers
// with it and runs neither its caller check nor its body:
//
//   const auto count = take_u32(call, "count");
//   if (!count) return count.failure();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/ipc_call.h"
#include "common/result.h"

namespace telvo::commands {

// "invalid args `<key>` for command `<command>`: <why>".
Failure argument_error(std::string_view command, std::string_view key, std::string_view why);

// The value under `key` (it lives in the call), or null when the key is
// absent. Arguments that are neither an object nor null (no arguments) give
// the argument error.
Result<const nlohmann::ordered_json*> take_value(const IpcCall& call, std::string_view key);

// A JSON integer from 0 to 4,294,967,295 (no fraction, no text).
Result<std::uint32_t> take_u32(const IpcCall& call, std::string_view key);
// As take_u32, or none for null or an absent key.
Result<std::optional<std::uint32_t>> take_optional_u32(const IpcCall& call, std::string_view key);
// A signed 64-bit JSON integer, or none for null or an absent key.
Result<std::optional<std::int64_t>> take_optional_i64(const IpcCall& call, std::string_view key);
Result<std::string> take_string(const IpcCall& call, std::string_view key);
// A string, or none for null or an absent key.
Result<std::optional<std::string>> take_optional_string(const IpcCall& call, std::string_view key);
Result<bool> take_bool(const IpcCall& call, std::string_view key);

// A JSON object read as a record: `parse(object)` gives the record or a
// failure, whose text goes into the argument error.
template <typename Record, typename Parse>
Result<Record> take_record(const IpcCall& call, std::string_view key, Parse parse) {
  const auto value = take_value(call, key);
  if (!value) return value.failure();
  if (!*value) return argument_error(call.command, key, "missing required key");
  if (!(*value)->is_object()) return argument_error(call.command, key, "expected an object");
  Result<Record> record = parse(**value);
  if (!record) return argument_error(call.command, key, record.error());
  return std::move(*record);
}

}  // namespace telvo::commands
