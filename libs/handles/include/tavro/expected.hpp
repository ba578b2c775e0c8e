// Errors are values: std::expected<T, E>.
//
// g++ 12 ships <expected>. clang 14, which builds the libFuzzer targets, cannot
// instantiate libstdc++'s <expected> (it lacks conditionally trivial special
// members), so for that build alone this header supplies a small stand-in
// with the same names and the subset of the interface the project uses.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that an expected can tell it from a result even when both have the
// same type, such as std::string.
template <typename E>
class unexpected {
public:
  template <typename Err = E>
  constexpr explicit unexpected(Err&& e) : m_error(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return m_error; }
  constexpr E& error() & noexcept { return m_error; }
  constexpr E&& error() && noexcept { return std::move(m_error); }

private:
  E m_error;
};
// E cannot be deduced from the constructor's own parameter, so this guide supplies it. Taking E by
// value drops const and references: an int lvalue gives unexpected<int>.
template <typename E>
unexpected(E) -> unexpected<E>;

// Tag that picks the constructor building the error in place; the explicit default constructor
// stops a bare {} from being taken for the tag.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Thrown by value() when there is no value. It owns its error, so it can outlive the expected it
// came from.
template <typename E>
class bad_expected_access : public exception {
public:
  explicit bad_expected_access(E e) : m_error(std::move(e)) {}
  const char* what() const noexcept override { return "bad expected access"; }
  const E& error() const& noexcept { return m_error; }

private:
  E m_error;
};

// Holds a T at variant index 0 or an E at index 1. The operators * and -> and error() are
// noexcept, yet std::get throws on the wrong alternative, so calling them without testing
// has_value() first can end in std::terminate.
template <typename T, typename E>
class expected {
public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() requires std::is_default_constructible_v<T> : m_v(std::in_place_index<0>) {}
  // Lets a function return a plain T. The first two constraints keep this template from capturing
  // an expected being copied or moved, or the in_place_t tag.
  template <typename U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>)
  constexpr expected(U&& v) : m_v(std::in_place_index<0>, std::forward<U>(v)) {}
  // Implicit, so a function returning an expected can return an unexpected directly; E is
  // constructed from the G inside.
  template <typename G>
  constexpr expected(const unexpected<G>& u) : m_v(std::in_place_index<1>, u.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : m_v(std::in_place_index<1>, std::move(u).error()) {}
  template <typename... A>
  constexpr explicit expected(std::in_place_t, A&&... a) : m_v(std::in_place_index<0>, std::forward<A>(a)...) {}
  template <typename... A>
  constexpr explicit expected(unexpect_t, A&&... a) : m_v(std::in_place_index<1>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return m_v.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& value() & { check(); return std::get<0>(m_v); }
  constexpr const T& value() const& { check(); return std::get<0>(m_v); }
  constexpr T&& value() && { check(); return std::get<0>(std::move(m_v)); }
  constexpr T& operator*() & noexcept { return std::get<0>(m_v); }
  constexpr const T& operator*() const& noexcept { return std::get<0>(m_v); }
  constexpr T&& operator*() && noexcept { return std::get<0>(std::move(m_v)); }
  constexpr T* operator->() noexcept { return &std::get<0>(m_v); }
  constexpr const T* operator->() const noexcept { return &std::get<0>(m_v); }
  constexpr E& error() & noexcept { return std::get<1>(m_v); }
  constexpr const E& error() const& noexcept { return std::get<1>(m_v); }
  constexpr E&& error() && noexcept { return std::get<1>(std::move(m_v)); }
  // The caller evaluates the fallback even when a value is present. This overload copies the held
  // value; the rvalue one moves it out.
  template <typename U>
  constexpr T value_or(U&& d) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(d)); }
  template <typename U>
  constexpr T value_or(U&& d) && { return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d)); }

private:
  // Copies the error into the exception, even for an rvalue expected, so error() still works after
  // the throw.
  void check() const {
    if (!has_value()) throw bad_expected_access<E>(std::get<1>(m_v));
  }
  // Built by index, because T and E may be the same type and choosing by type would then be
  // ambiguous.
  std::variant<T, E> m_v;
};

// void cannot be a variant alternative, so a flag stands beside an error that exists even on
// success. E must therefore be default-constructible, and error() on a success returns that stored
// E instead of terminating.
template <typename E>
class expected<void, E> {
public:
  using value_type = void;
  using error_type = E;
  // Success is the default state, which is what return {} produces.
  constexpr expected() noexcept = default;
  template <typename G>
  constexpr expected(const unexpected<G>& u) : m_error(u.error()), m_has(false) {}
  template <typename G>
  constexpr expected(unexpected<G>&& u) : m_error(std::move(u).error()), m_has(false) {}
  template <typename... A>
  constexpr explicit expected(unexpect_t, A&&... a) : m_error(std::forward<A>(a)...), m_has(false) {}

  constexpr bool has_value() const noexcept { return m_has; }
  constexpr explicit operator bool() const noexcept { return m_has; }
  constexpr void value() const {
    if (!m_has) throw bad_expected_access<E>(m_error);
  }
  // Checks nothing: on an error it still returns quietly, where value() throws.
  constexpr void operator*() const noexcept {}
  constexpr E& error() & noexcept { return m_error; }
  constexpr const E& error() const& noexcept { return m_error; }
  constexpr E&& error() && noexcept { return std::move(m_error); }

private:
  E m_error{};
  bool m_has = true;
};

}  // namespace std
#endif
