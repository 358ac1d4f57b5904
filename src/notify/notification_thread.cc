#include "notify/notification_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace telvo::notify {
namespace {

// A waiting notification thread only blocks on a condition; the Notify call
// and the logging it makes need far less than the default 8 MiB.
constexpr std::size_t kStackBytes = 256 * 1024;

void* run(void* data) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
  // Nothing may escape into the C library that started the thread.
  try {
    (*body)();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

Result<void> start_notification_thread(std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &run, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  owned.release();
  return {};
}

}  // namespace telvo::notify
