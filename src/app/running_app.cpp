/*
 * Ownership is taken first, then a release store makes the object visible, so acquire loads in
 * state() and intelligence() see it fully built.
 */
#include "app/running_app.hpp"

namespace tandrel::app {

void RunningApp::publish_state(std::unique_ptr<switching::AppState> state) {
  owned_state_ = std::move(state);
  state_.store(owned_state_.get(), std::memory_order_release);
}

void RunningApp::publish_intelligence(std::unique_ptr<automation::Intelligence> intelligence) {
  owned_intelligence_ = std::move(intelligence);
  intelligence_.store(owned_intelligence_.get(), std::memory_order_release);
}

}  // namespace tandrel::app
