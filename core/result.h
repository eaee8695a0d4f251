// core/result.h: the one error type of voro. A failing operation returns an
// Error carrying a chain of context messages, outermost first; each caller on
// the way up adds what it was doing with context(). Nothing is thrown across
// threads: Result<T> holds either the value or the Error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // This error with `what` added as the outermost context.
  Error context(std::string what) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(what));
    return e;
  }
  Error context(std::string what) && {
    chain_.insert(chain_.begin(), std::move(what));
    return std::move(*this);
  }

  // The outermost message ("" for a default-made error).
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // The innermost cause, where the failure happened.
  const std::string& root_cause() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // What kind of failure this is, for callers that must tell kinds apart: an
  // errno value (errno_error sets it) or a code named by the module that made
  // the error; 0 when none was set. context() keeps it.
  int code() const { return code_; }
  Error with_code(int code) && {
    code_ = code;
    return std::move(*this);
  }
  // The chain joined with ": ", as the command line prints it after "voro: ".
  std::string text() const {
    std::string out;
    for (const std::string& m : chain_) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
  int code_ = 0;
};

// Makes an Error from an errno value: "<what>: <strerror(err)>", with code() err.
Error errno_error(const std::string& what, int err);

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  Error& error() & { assert(!ok()); return std::get<1>(v_); }
  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Adds `what` to the error, if this is one; a value passes unchanged.
  Result context(std::string what) && {
    if (!ok()) return std::move(std::get<1>(v_)).context(std::move(what));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  Error& error() & { assert(!ok()); return *error_; }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

  Result context(std::string what) && {
    if (error_) return std::move(*error_).context(std::move(what));
    return {};
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// Returns from the enclosing function with the error of `expr` when it failed.
#define VORO_TRY_STATUS(expr)                             \
  do {                                                    \
    auto voro_try_result_ = (expr);                       \
    if (!voro_try_result_) return std::move(voro_try_result_).error(); \
  } while (0)
