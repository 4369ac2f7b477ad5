#include "Teardown.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <exception>
#include <utility>

#include "Logger/Logger.h"

namespace orvane_sdk {

Teardown::Teardown() {
  // Torn-down connections still use OpenSSL: its clean-up at exit, registered
  // when it is first initialised, must come after this object's destructor.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

Teardown& Teardown::Get() {
  static Teardown teardown;
  return teardown;
}

void Teardown::Release(std::function<void()> task) {
  Teardown& teardown = Get();
  {
    std::lock_guard<std::mutex> lock(teardown.mutex_);
    if (teardown.thread_.get_id() != std::this_thread::get_id() && !teardown.stopping_) {
      teardown.tasks_.push_back(std::move(task));
      if (!teardown.thread_.joinable()) teardown.thread_ = std::thread([&teardown] { teardown.Run(); });
      teardown.changed_.notify_one();
      return;
    }
  }
  task();
}

Teardown::~Teardown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Teardown::Run() {
  pthread_setname_np(pthread_self(), "Teardown");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      Logger::getInstance()->logError("Teardown", error.what());
    }
    task = nullptr;  // whatever it held is released here, unlocked
    lock.lock();
  }
}

}  // namespace orvane_sdk
