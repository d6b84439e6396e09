#pragma once
// A process runner that starts nothing: it keeps every request and answers
// with what the test scripts (by default a clean exit).

#include <functional>
#include <vector>

#include "platform/process_runner.hpp"

namespace tandrel::test {

class RecordingRunner final : public platform::ProcessRunner {
 public:
  using Answer = std::function<Result<platform::ProcessResult>(const platform::ProcessRequest&)>;

  RecordingRunner() = default;
  explicit RecordingRunner(Answer a) : answer(std::move(a)) {}

  Result<platform::ProcessResult> run(const platform::ProcessRequest& request) override {
    requests.push_back(request);
    if (answer) return answer(request);
    return platform::ProcessResult{};
  }
  Status spawn_detached(const platform::ProcessRequest&) override {
    return fail(TandrelError::other("not used"));
  }

  Answer answer;
  std::vector<platform::ProcessRequest> requests;
};

// A result that ended with this exit status.
inline platform::ProcessResult exited(int code) {
  platform::ProcessResult r;
  r.exit_code = code;
  return r;
}

}  // namespace tandrel::test
