#pragma once
// The GTK main loop's thread is the program's main thread: every GTK and
// WebKit call runs there. Other threads hand work over without waiting for
// it, so a thread that holds the core lock can never block on the loop.

#include <functional>
#include <memory>

namespace tandrel::platform {
class QueueMainThread;
}

namespace tandrel::shell::gtk {

// Records the calling thread as the GTK thread (call once, before the
// toolkit is used).
void adopt_gtk_thread();
bool on_gtk_thread();

// Queues the work to the main loop and returns at once; it runs on the next
// turn of the loop (never inline, even on the main thread, and never before
// the loop runs).
void post_to_main(std::function<void()> work);

// Runs `work` now when on the main thread, else posts it.
void run_or_post(std::function<void()> work);

// Lets the main loop run the executor's queued work (the modules' main-thread
// calls from worker threads).
void drive_from_main_loop(const std::shared_ptr<platform::QueueMainThread>& queue);

}  // namespace tandrel::shell::gtk
