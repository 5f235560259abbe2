#pragma once
// Owners for what GLib hands out: a GObject reference, any pointer released by its own function
// (g_bytes_unref, g_source_unref, ...), a g_free'd string and a GError from an out parameter.
// Each gives its reference back exactly once, on every path. Needs GLib and GObject only.
#include <glib-object.h>

#include <memory>

namespace murlowen::platform::glib {

// Calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* pointer) const noexcept {
    Release(pointer);
  }
};

// A pointer owned once and released with `Release`.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// One reference to a GObject. Constructing from a raw pointer adopts a reference the caller
// already holds (what a `_new` function returns).
template <typename T>
using Object = Owned<T, g_object_unref>;

// Takes a new reference to `object`, which the caller keeps as well.
template <typename T>
Object<T> add_ref(T* object) {
  return Object<T>(static_cast<T*>(g_object_ref(object)));
}

// Takes ownership of a floating reference (or adds one to an object that is not floating).
template <typename T>
Object<T> sink(T* object) {
  return Object<T>(static_cast<T*>(g_object_ref_sink(object)));
}

using Bytes = Owned<GBytes, g_bytes_unref>;
using Source = Owned<GSource, g_source_unref>;
using String = Owned<char, g_free>;

// The GError a call reports through its out parameter, freed when this goes.
class OwnedError {
 public:
  OwnedError() = default;
  ~OwnedError() { g_clear_error(&error_); }
  OwnedError(const OwnedError&) = delete;
  OwnedError& operator=(const OwnedError&) = delete;

  // The out parameter for the next call; frees what an earlier call left.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace murlowen::platform::glib
