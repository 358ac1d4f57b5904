#include "auth/stored_token.h"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace telvo::auth {
namespace {

using json = nlohmann::ordered_json;

// The id member: an integer in the signed 64-bit range or null. The outer
// optional is empty when the value is of another type.
std::optional<std::optional<std::int64_t>> read_id(const json& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
  }
  if (value.is_number_integer()) return std::optional<std::int64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<StoredToken> record_from_object(const json& object) {
  const auto token = object.find("token");
  if (token == object.end() || !token->is_string()) return std::nullopt;
  StoredToken record{token->get<std::string>(), std::nullopt};
  if (const auto id = object.find("id"); id != object.end()) {
    const auto value = read_id(*id);
    if (!value) return std::nullopt;
    record.id = *value;
  }
  return record;
}

std::optional<StoredToken> record_from_array(const json& array) {
  if (array.size() != 2 || !array[0].is_string()) return std::nullopt;
  const auto id = read_id(array[1]);
  if (!id) return std::nullopt;
  return StoredToken{array[0].get<std::string>(), *id};
}

}  // namespace

std::optional<StoredToken> parse_stored_token(std::string_view text) {
  // The DOM keeps only the last of two equal keys, so duplicates of the
  // record's own keys are caught while parsing.
  bool duplicate_key = false;
  std::set<std::string> top_level_keys;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !top_level_keys.insert(parsed.get<std::string>()).second) {
      duplicate_key = true;
    }
    return true;
  };
  const json value = json::parse(text, note_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate_key) return std::nullopt;
  if (value.is_object()) return record_from_object(value);
  if (value.is_array()) return record_from_array(value);
  return std::nullopt;
}

std::string stored_token_json(const StoredToken& record) {
  std::string text = "{\"token\":";
  text += json(record.token).dump(-1, ' ', false, json::error_handler_t::replace);
  text += ",\"id\":";
  text += record.id ? std::to_string(*record.id) : "null";
  text += '}';
  return text;
}

std::string_view token_state_name(TokenState state) {
  switch (state) {
    case TokenState::Missing:
      return "missing";
    case TokenState::Ready:
      return "ready";
    case TokenState::Invalid:
      return "invalid";
  }
  return "missing";
}

}  // namespace telvo::auth
