// The one result type of operations that fail with a text: a value, or the
// text of the failure. Shell and features alike return it.
//
//   Result<Theme> read_theme(std::string_view text) {
//     if (text.empty()) return fail("empty");
//     return Theme{...};
//   }
//   auto theme = read_theme(text);
//   if (!theme) log(theme.error());
//   use(*theme);
//
// Result<void> carries no value: Result<void>{} is success.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace telvo {

// A failure's text, as `fail` makes it.
struct Failure {
  std::string text;

  friend bool operator==(const Failure&, const Failure&) = default;
};

inline Failure fail(std::string_view text) { return Failure{std::string(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
  // Anything a T is made from (`return nullptr;` for a JSON null), except
  // text: `return other.error();` must not pass for a value, so a text value
  // is written out as T.
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Failure> && !std::is_same_v<std::decay_t<U>, Result> &&
           (!std::is_convertible_v<U&&, std::string_view> ||
            std::is_same_v<std::decay_t<U>, std::nullptr_t>)) Result(U&& value)  // NOLINT: implicit
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value as an optional, the failure left behind.
  operator std::optional<T>() const& {  // NOLINT: implicit
    if (!has_value()) return std::nullopt;
    return value();
  }
  operator std::optional<T>() && {  // NOLINT: implicit
    if (!has_value()) return std::nullopt;
    return std::move(*this).value();
  }

  // The failure's text; only when there is no value.
  const std::string& error() const { return std::get<1>(state_).text; }
  // The failure itself, to pass on as another Result's.
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT: implicit

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return failure_.text; }
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_;
  bool failed_ = false;
};

}  // namespace telvo
