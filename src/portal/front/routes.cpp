#include "portal/front/routes.hpp"

#include <utility>

#include "portal/front/exchange.hpp"

namespace tandrel::portal {

// httplib writes a provided content only while its listening socket is
// open, taking a closed one for a server shutting down. These routes never
// listen (nor close a socket: they never run), so they are marked as
// listening for good.
Routes::Routes() {
  svr_sock_ = 0;
}

void Routes::set_shared_content(httplib::Response& res, std::shared_ptr<const std::string> body,
                                const std::string& content_type) {
  const std::size_t size = body->size();
  share_with_current_answer(body);
  res.set_content_provider(
      size, content_type,
      [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
}

}  // namespace tandrel::portal
