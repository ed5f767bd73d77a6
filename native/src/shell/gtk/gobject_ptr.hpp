#pragma once

// Owning handles for the GLib and WebKit references the shell creates: each
// releases its reference exactly once, on every path, so no code calls an
// unref function by hand.

#include <memory>

#include <glib-object.h>

namespace crm::gtk {

template <class T, auto Release>
struct ReleaseWith {
    void operator()(T* pointer) const { Release(pointer); }
};

// A reference that the holder owns, released with Release (g_bytes_unref, ...).
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<T, Release>>;

// A reference to a GObject that the holder owns (a "transfer full" return).
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<void, g_object_unref>>;

template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<char, g_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

} // namespace crm::gtk
