// Owning handles for GLib/GObject values, so feature code never pairs
// g_object_unref / g_free / g_error_free by hand.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace telvo::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// A strong reference to a GObject. adopt() takes over a reference the caller
// already owns (a "transfer full" return); ref() adds one.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr ref(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  T* get() const { return ptr_.get(); }
  T* operator->() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return ptr_.release(); }
  void reset(T* object = nullptr) { ptr_.reset(object); }

 private:
  explicit GObjectPtr(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

// A g_malloc'd string (transfer full).
class GCharPtr {
 public:
  GCharPtr() = default;
  explicit GCharPtr(gchar* s) : ptr_(s) {}
  gchar* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  std::string str() const { return ptr_ ? std::string(ptr_.get()) : std::string(); }

 private:
  std::unique_ptr<gchar, GFreeDeleter> ptr_;
};

// A GError slot: pass out() to a GLib call, then test and read it.
class ErrorPtr {
 public:
  ErrorPtr() = default;
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ErrorPtr(ErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ErrorPtr& operator=(ErrorPtr&& other) noexcept {
    if (this != &other) {
      clear();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  ~ErrorPtr() { clear(); }

  GError** out() {
    clear();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? std::string(error_->message) : std::string(); }
  void clear() {
    if (error_) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GListFree {
  void operator()(GList* l) const { g_list_free(l); }
};
using GListPtr = std::unique_ptr<GList, GListFree>;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const {
    if (loop) g_main_loop_unref(loop);
  }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// A source reference; destroying the pointer only drops the reference; call
// g_source_destroy first to detach a source that is still attached.
struct GSourceUnref {
  void operator()(GSource* source) const {
    if (source) g_source_unref(source);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const {
    if (info) g_dbus_node_info_unref(info);
  }
};
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const {
    if (table) g_hash_table_unref(table);
  }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GKeyFileFree {
  void operator()(GKeyFile* key_file) const {
    if (key_file) g_key_file_free(key_file);
  }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

}  // namespace telvo::shell
