#include "shell/gtk/gtk_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/linux/queue_main_thread.hpp"

namespace tandrel::shell::gtk {
namespace {

std::atomic<std::thread::id> gtk_thread_id{};

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void adopt_gtk_thread() {
  gtk_thread_id.store(std::this_thread::get_id());
}

bool on_gtk_thread() {
  return gtk_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  // g_idle_add queues on the default context from any thread; unlike
  // g_main_context_invoke it never runs the work on the calling thread when
  // the loop has not started yet.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  nullptr);
}

void run_or_post(std::function<void()> work) {
  if (on_gtk_thread()) {
    work();
  } else {
    post_to_main(std::move(work));
  }
}

void drive_from_main_loop(const std::shared_ptr<platform::QueueMainThread>& queue) {
  std::weak_ptr<platform::QueueMainThread> weak = queue;
  queue->set_wake_hook([weak] {
    post_to_main([weak] {
      if (auto q = weak.lock()) q->run_pending();
    });
  });
}

}  // namespace tandrel::shell::gtk
