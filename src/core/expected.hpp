/*
 * Uses the standard expected when the library defines __cpp_lib_expected. Otherwise it defines
 * unexpected and expected itself: a std::variant holds either the value (index 0) or the error
 * (index 1). A void specialisation holds only an optional error. Results are built from a value or
 * from an unexpected, as the fail helper does, and are read through checked or unchecked
 * accessors.
 */
#pragma once
// `tandrel::expected` / `tandrel::unexpected`: std::expected where the standard
// library offers it, else a small stand-in with the same surface (clang 14
// cannot use libstdc++ 12's <expected>, and the fuzz build uses clang).
// Code uses only: construction from a value or an unexpected, has_value,
// operator bool, operator*, operator->, value, error, value_or.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace tandrel {
using std::expected;
using std::unexpected;
}  // namespace tandrel
#else
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tandrel {

template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class T, class E>
class expected {
 public:
  expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // The constraints keep this converting constructor from taking a copy of expected itself or an
  // unexpected as a value; those go to the copy and error constructors.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, expected>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)
  expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Takes any unexpected<G> whose error converts to E and stores it as the error alternative.
  template <class G>
  expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error())) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Unchecked: on an error, std::get throws std::bad_variant_access rather than returning a value.
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  T value_or(U&& d) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(d));
  }
  template <class U>
  T value_or(U&& d) && {
    return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(d));
  }

 private:
  // value() aborts the process when an error is held, so callers test has_value first when failure
  // is possible.
  void check() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  // Default construction means success: no error is stored.
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : e_(std::move(u.error())) {}
  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {
    if (e_) std::abort();
  }
  // Precondition: an error is held, since this dereferences the optional directly.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace tandrel
#endif
