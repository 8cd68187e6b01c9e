// Owners for what the dynamically opened GLib-based libraries hand out. `api` returns the
// loaded function table the free functions come from (see platform/shared_library.hpp).
#pragma once

#include <glib.h>

namespace loader::platform {

template <auto api>
struct GLibErrorFree {
  void operator()(GError* e) const { api().g_error_free(e); }
};

template <auto api>
struct GLibObjectUnref {
  void operator()(void* o) const { api().g_object_unref(o); }
};

}  // namespace loader::platform
