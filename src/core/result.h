// Errors are values: a Result holds either the value or an error text.
// Nothing is thrown across a command, thread or module boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavix {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tavix

// Propagates the error of an expression yielding a Result; evaluates to nothing.
#define TAVIX_TRY(expr)                                   \
  do {                                                    \
    auto&& _tavix_r = (expr);                             \
    if (!_tavix_r.ok()) return ::tavix::Error{_tavix_r.error()}; \
  } while (0)

// Declares `var` from a Result's value or returns its error.
#define TAVIX_ASSIGN_OR_RETURN(var, expr)                 \
  auto _tavix_##var = (expr);                             \
  if (!_tavix_##var.ok()) return ::tavix::Error{_tavix_##var.error()}; \
  auto var = std::move(_tavix_##var).value()
