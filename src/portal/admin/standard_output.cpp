#include "portal/admin/standard_output.hpp"

#include <cerrno>
#include <cstdio>

namespace tandrel::portal {
namespace {

// Only the main thread prints through here; the server's log lines share
// the stream, so its error flag is read too.
int first_error = 0;
bool finished = false;

void note(int err) {
  // -1 when the library did not say (a log line the server wrote failed
  // earlier): the stream lost something, whatever the reason.
  if (first_error == 0) first_error = err != 0 ? err : -1;
}

}  // namespace

bool print(std::string_view text) {
  if (first_error != 0 || finished) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note(errno);
  return first_error == 0;
}

int flush_output() {
  if (finished) return first_error;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) note(errno);
  return first_error;
}

int finish_output() {
  if (finished) return first_error;
  flush_output();
  finished = true;
  errno = 0;
  if (std::fclose(stdout) != 0) note(errno);
  return first_error;
}

}  // namespace tandrel::portal
