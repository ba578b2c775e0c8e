// RAII for C handles. Two templates cover everything the project holds:
//  - UniqueHandle<T, Deleter>: sole owner of a pointer-like or integer handle
//    (gchar*, GError*, CURL*, curl_slist*, file descriptors, ...). A pointer
//    that a C library frees with one function needs no deleter of its own:
//    UniquePtr<archive_read_free> is the owner of an archive*.
//  - GObjectRef<T>: a counted reference to a GObject (g_object_ref/unref).
// Any thread may use them; the objects they own keep their own thread rules.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tavro {

// Deleter: a stateless type with `static void release(T) noexcept` and
// `static constexpr T null_value()`.
template <typename T, typename Deleter>
class UniqueHandle {
 public:
  UniqueHandle() noexcept : m_value(Deleter::null_value()) {}
  explicit UniqueHandle(T value) noexcept : m_value(value) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  T get() const noexcept { return m_value; }
  explicit operator bool() const noexcept { return m_value != Deleter::null_value(); }

  // For C out-parameters (GError** and the like): releases the current value first.
  T* out() noexcept {
    reset();
    return &m_value;
  }

  T release() noexcept { return std::exchange(m_value, Deleter::null_value()); }
  void reset(T value = Deleter::null_value()) noexcept {
    T old = std::exchange(m_value, value);
    if (old != Deleter::null_value()) Deleter::release(old);
  }

 private:
  T m_value;
};

namespace detail {
template <typename F>
struct FreedPointer;
template <typename R, typename P>
struct FreedPointer<R (*)(P)> {
  using type = P;
};
template <typename R, typename P>
struct FreedPointer<R (*)(P) noexcept> {
  using type = P;
};
}  // namespace detail

// The deleter of a pointer that `Free` (a C library's free or unref function)
// releases. `T` is the function's parameter type; name it where the function
// takes a gpointer. Whatever `Free` returns is dropped.
template <auto Free, typename T = typename detail::FreedPointer<decltype(Free)>::type>
struct FreeWith {
  static constexpr T null_value() noexcept { return nullptr; }
  static void release(T p) noexcept { Free(p); }
};

template <auto Free, typename T = typename detail::FreedPointer<decltype(Free)>::type>
using UniquePtr = UniqueHandle<T, FreeWith<Free, T>>;

using GCharPtr = UniquePtr<g_free, gchar*>;
using GErrorPtr = UniquePtr<g_error_free>;

struct FdDeleter {
  static constexpr int null_value() noexcept { return -1; }
  static void release(int fd) noexcept;
};
using UniqueFd = UniqueHandle<int, FdDeleter>;

// A counted GObject reference. `adopt` takes over a reference the caller owns
// (a (transfer full) return value); `retain` adds one of its own; `sink`
// takes a new widget's floating reference as its own (g_object_ref_sink).
template <typename T>
class GObjectRef {
 public:
  GObjectRef() noexcept = default;
  static GObjectRef adopt(T* object) noexcept { return GObjectRef(object); }
  static GObjectRef retain(T* object) noexcept {
    if (object) g_object_ref(object);
    return GObjectRef(object);
  }
  static GObjectRef sink(T* object) noexcept {
    if (object) g_object_ref_sink(object);
    return GObjectRef(object);
  }
  GObjectRef(const GObjectRef& other) noexcept : m_object(other.m_object) {
    if (m_object) g_object_ref(m_object);
  }
  GObjectRef& operator=(const GObjectRef& other) noexcept {
    GObjectRef copy(other);
    std::swap(m_object, copy.m_object);
    return *this;
  }
  GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    GObjectRef moved(std::move(other));
    std::swap(m_object, moved.m_object);
    return *this;
  }
  ~GObjectRef() {
    if (m_object) g_object_unref(m_object);
  }

  T* get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

 private:
  explicit GObjectRef(T* object) noexcept : m_object(object) {}
  T* m_object = nullptr;
};

}  // namespace tavro
