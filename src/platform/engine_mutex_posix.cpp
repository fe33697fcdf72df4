#include "platform/engine_mutex.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/platform_error.h"

namespace tarvo {

struct EngineMutex::Native {
  pthread_mutex_t mutex;
  bool inherits = false;
};

EngineMutex::EngineMutex() : native_(std::make_unique<Native>()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  native_->inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
  int result = pthread_mutex_init(&native_->mutex, &attributes);
  if (result != 0 && native_->inherits) {
    // Some systems refuse the protocol only at initialisation: a plain recursive mutex then.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    native_->inherits = false;
    result = pthread_mutex_init(&native_->mutex, &attributes);
  }
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) {
    // Out of resources for a configured mutex: the static form cannot fail.
    failWithCode(result, "engine mutex with priority inheritance");
    native_->mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    native_->inherits = false;
  }
}

EngineMutex::~EngineMutex() { pthread_mutex_destroy(&native_->mutex); }

void EngineMutex::lock() {
  // A recursive mutex refuses only when locked some 2^31 times over: a programmer error.
  const int result = pthread_mutex_lock(&native_->mutex);
  if (result != 0) {
    std::fprintf(stderr, "EngineMutex::lock: %s\n", std::generic_category().message(result).c_str());
    std::abort();
  }
}

bool EngineMutex::try_lock() { return pthread_mutex_trylock(&native_->mutex) == 0; }

void EngineMutex::unlock() { pthread_mutex_unlock(&native_->mutex); }

bool EngineMutex::inheritsPriority() const { return native_->inherits; }

}  // namespace tarvo
