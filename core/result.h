// Result<T>: a value or an error. Errors are values in this system; nothing
// that can fail throws across a module, thread or IPC boundary.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "core/message.h"

namespace tw {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E = Message>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}
  Result(Message m) requires(!std::is_same_v<T, Message> && std::is_same_v<E, Message>)
      : v_(std::in_place_index<1>, std::move(m)) {}

  bool ok() const { return v_.index() == 0; }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
  }
  // f(value) when there is one (f returns a Result with the same error
  // type), else this error.
  template <class F>
  auto and_then(F&& f) && -> decltype(f(std::declval<T&&>())) {
    if (!ok()) return Err{std::move(*this).error()};
    return f(std::move(*this).value());
  }

 private:
  std::variant<T, E> v_;
};

// Result<void>: success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : err_(E(std::move(e.error))), failed_(true) {}
  Result(Message m) requires std::is_same_v<E, Message> : err_(std::move(m)), failed_(true) {}

  bool ok() const { return !failed_; }
  const E& error() const& { assert(!ok()); return err_; }
  E&& error() && { assert(!ok()); return std::move(err_); }
  // Nothing to give; lets TW_TRY serve both kinds of result.
  void value() const {}

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tw

// TW_TRY(expr): the value of a Result, or return its error from the
// enclosing function (which returns a Result of the same error type).
//   const ScanTarget target = TW_TRY(resolve_target(args.target));
#define TW_TRY(expr)                                                 \
  ({                                                                 \
    auto&& tw_try_result_ = (expr);                                  \
    if (!tw_try_result_.ok()) return ::tw::Err{std::move(tw_try_result_).error()}; \
    std::move(tw_try_result_).value();                               \
  })
