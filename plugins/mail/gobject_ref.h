#ifndef ZOLTCE_PLUGINS_MAIL_GOBJECT_REF_H_
#define ZOLTCE_PLUGINS_MAIL_GOBJECT_REF_H_

// A reference to a GObject, given back when it goes out of scope.

#include <memory>

#include <glib-object.h>

namespace zoltce_mail {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

}  // namespace zoltce_mail

#endif  // ZOLTCE_PLUGINS_MAIL_GOBJECT_REF_H_
