// Requests once the program starts to end. A test program of its own: the
// end of the program cannot be taken back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/curl_http_client.hpp"
#include "platform/process_ending.hpp"
#include "support/fake_portal.hpp"

namespace tandrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(HttpEndingTest, AWaitingRequestGivesUpAtOnceWhenTheProgramEnds) {
  test::FakePortal portal;
  test::PortalAnswer never;
  never.header_delay = std::chrono::hours(1);
  portal.serve_config(never);
  CurlHttpClient client;
  HttpRequest request;
  request.url = portal.url() + "/api/config/acme";
  request.timeout = std::chrono::seconds(30);

  int woken = 0;
  {
    EndingWatch unused([&] { ++woken; });
  }
  Clock::time_point ending_began;
  std::thread ender([&] {
    ASSERT_TRUE(portal.wait_for_requests(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ending_began = Clock::now();
    begin_process_end();
  });
  auto answer = client.send(request);
  const auto answered = Clock::now();
  ender.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "the program is ending");
  EXPECT_LT(answered - ending_began, std::chrono::milliseconds(300));
  EXPECT_EQ(woken, 0);  // a watch that is gone is never called

  // Later requests give up without being sent.
  auto later = client.send(request);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "the program is ending");
  EXPECT_EQ(portal.requests().size(), 1u);
}

}  // namespace
}  // namespace tandrel::platform
