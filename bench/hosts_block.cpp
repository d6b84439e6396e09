// Applying a block of 10,000 domains to a 1 MB hosts file, side by side in
// one run with the floor of that job in this process (read the file, check
// it is UTF-8, find the markers, lower-case and sort the domains, one write,
// truncate, sync: no crash ordering, no Unicode beyond ASCII), and with
// copying the file the way `cp` does. Works on files in a temporary folder
// only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "modules/web_filter/hosts_block.hpp"

#include "modules/web_filter/web_filter.hpp"
#include "support/run_length.hpp"
#include "temp_folder.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 10 s");

class Fixture {
 public:
  Fixture() {
    dir_ = tandrel::bench::make_temp_folder("tandrel-bench");
    std::string user = "##\n# Host Database\n##\n127.0.0.1\tlocalhost\n::1\tlocalhost\n";
    for (int i = 0; user.size() < 1024 * 1024; ++i) {
      user += "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
              std::to_string(i % 256) + "\thost-" + std::to_string(i) + ".corp.example\n";
    }
    // The module's file and the floor's file start byte for byte equal. user_size_ is the length
    // that BM_ApplyBlockFloor truncates back to.
    write(hosts(), user);
    write(floor_hosts(), user);
    user_size_ = user.size();
    for (int i = 0; i < 10000; ++i) {
      domains_.push_back("https://www.Site-" + std::to_string(i) + ".example.com/");
    }
  }
  // The folder and everything in it go when the static fixture is destroyed at exit. Failures are
  // ignored through ec.
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string hosts() const { return (dir_ / "hosts").string(); }
  // The module gets the hosts file and a journal path in the same temporary folder.
  tandrel::modules::hosts::HostsFiles files() const {
    return {.hosts = hosts(), .journal = (dir_ / "hosts-rewrite").string()};
  }
  std::string floor_hosts() const { return (dir_ / "hosts.floor").string(); }
  std::string copy() const { return (dir_ / "hosts.copy").string(); }
  const std::vector<std::string>& domains() const { return domains_; }
  std::size_t user_size() const { return user_size_; }

  // Aborts on a failed open or a short write, so a fixture that cannot be built ends the whole
  // run.
  static void write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> domains_;
  std::size_t user_size_ = 0;
};

// A function-local static, built on the first call from whichever benchmark runs first. That call
// sits before any timed loop, and the four benchmarks then share the same fixture.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each iteration first clears the block with an empty list, untimed. Only the write of all 10,000
// entries is timed.
void BM_ApplyBlock(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    tandrel::modules::WebFilter::write_domains(f.files(), {});  // back to no block
    state.ResumeTiming();
    tandrel::modules::WebFilter::write_domains(f.files(), f.domains());
  }
  // The bytes counted per iteration are the final file size, which is the user part plus the
  // block.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.hosts())));
}
BENCHMARK(BM_ApplyBlock)->Unit(benchmark::kMillisecond);

// The floor: the same result for plain ASCII entries, done as directly as
// one process can.
std::string_view floor_domain(std::string_view entry, char* out) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  std::size_t n = 0;
  for (char c : entry) out[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::string_view d(out, n);
  for (std::string_view scheme : {"https://", "http://"}) {
    if (d.starts_with(scheme)) d.remove_prefix(scheme.size());
  }
  d = d.substr(0, d.find('/'));
  d = d.substr(0, d.find(':'));
  if (d.starts_with("www.")) d.remove_prefix(4);
  // An empty view means the entry is refused, and floor_apply skips it.
  if (d.find('.') == std::string_view::npos) return {};
  return d;
}

void floor_apply(const std::string& path, const std::vector<std::string>& entries) {
  using tandrel::modules::hosts::kBeginMarker;
  using tandrel::modules::hosts::kEndMarker;
  // The file is opened once for reading and writing. Every failure along the way aborts instead of
  // returning.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  const auto size = static_cast<std::size_t>(st.st_size);
  std::size_t arena_size = 0;
  for (const auto& e : entries) arena_size += e.size();
  // One buffer: the file, then the domains, then the new block.
  std::string buffer;
  // The buffer is sized as follows. size holds the file. arena_size holds the lower-cased domains,
  // since no domain is longer than its entry. The block's four lines per domain need four copies
  // of the domain plus 10 + 4 + 14 + 8 prefix bytes and 4 newlines, which is 40 of the 44 allowed
  // per entry. The fixed 256 is the room left for the two markers and their newlines.
  buffer.resize_and_overwrite(size + arena_size + 4 * arena_size + 44 * entries.size() + 256,
                              [&](char* data, std::size_t n) {
                                // resize_and_overwrite skips zero-filling the buffer. Only the
                                // file's bytes are read in here. Returning n keeps the whole
                                // length, and the rest is filled in later.
                                if (::pread(fd, data, size, 0) != static_cast<ssize_t>(size)) {
                                  std::abort();
                                }
                                return n;
                              });
  const std::string_view file(buffer.data(), size);
  if (!tandrel::utf8::is_valid(file)) std::abort();
  // The user part ends at the begin marker, or at the end of the file when there is no block yet,
  // as after the truncate in BM_ApplyBlockFloor. A begin marker with no end marker after it
  // aborts.
  std::size_t user = file.find(kBeginMarker);
  if (user == std::string_view::npos) user = size;
  if (file.find(kEndMarker, user) == std::string_view::npos && user != size) std::abort();

  // Each entry gets its own slice of the arena, as long as the entry itself, so the views kept in
  // domains never overlap.
  char* arena = buffer.data() + size;
  std::vector<std::string_view> domains;
  domains.reserve(entries.size());
  for (const auto& e : entries) {
    const auto d = floor_domain(e, arena);
    if (!d.empty()) domains.push_back(d);
    arena += e.size();
  }
  // Sorting and then unique leaves each domain once, in ascending byte order.
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());

  char* const block = arena;
  char* out = block;
  const auto put = [&](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put("\n");
  put(kBeginMarker);
  put("\n");
  for (const auto d : domains) {
    for (std::string_view line : {"127.0.0.1 ", "::1 ", "127.0.0.1 www.", "::1 www."}) {
      put(line);
      put(d);
      put("\n");
    }
  }
  put(kEndMarker);
  put("\n");
  const auto length = static_cast<std::size_t>(out - block);
  // Writing at the user offset replaces any old block in place. The truncate cuts off whatever an
  // older, longer block left behind, and one fsync makes the result durable.
  if (::pwrite(fd, block, length, static_cast<off_t>(user)) != static_cast<ssize_t>(length) ||
      ::ftruncate(fd, static_cast<off_t>(user + length)) != 0 || ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
}

void BM_ApplyBlockFloor(benchmark::State& state) {
  auto& f = fixture();
  const auto user_size = static_cast<off_t>(f.user_size());
  for (auto _ : state) {
    state.PauseTiming();
    // Truncating works as a reset because the block always sits after the user part, which is
    // exactly user_size bytes.
    if (::truncate(f.floor_hosts().c_str(), user_size) != 0) std::abort();  // back to no block
    state.ResumeTiming();
    floor_apply(f.floor_hosts(), f.domains());
  }
  // The floor must do the same job: the same bytes as the module writes.
  tandrel::modules::WebFilter::write_domains(f.files(), f.domains());
  // Both files began with the same user part, so equal contents mean the floor built the same
  // block as the module. A mismatch marks this run as an error after timing.
  std::ifstream real(f.hosts(), std::ios::binary), floor(f.floor_hosts(), std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(real), {}) !=
      std::string(std::istreambuf_iterator<char>(floor), {})) {
    state.SkipWithError("the floor wrote other bytes than the module");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.floor_hosts())));
}
BENCHMARK(BM_ApplyBlockFloor)->Unit(benchmark::kMillisecond);

// Like `cp`: read the file in chunks and write them to a new file.
void copy_file(const std::string& from, const std::string& to, bool sync) {
  // O_TRUNC lets the same copy path be reused after each remove. The 128 KiB chunks take about
  // nine reads for the roughly 1 MiB file.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) std::abort();
  std::array<char, 128 * 1024> buffer{};
  for (;;) {
    const auto n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) std::abort();
    if (n == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  }
  if (sync && ::fsync(out) != 0) std::abort();
  ::close(in);
  ::close(out);
}

// The hosts file is first reset to carry no block, so the copy moves just the user part. Only the
// copy is timed, and removing it is not.
void BM_CopyFile(benchmark::State& state) {
  auto& f = fixture();
  tandrel::modules::WebFilter::write_domains(f.files(), {});
  for (auto _ : state) {
    copy_file(f.hosts(), f.copy(), false);
    state.PauseTiming();
    std::filesystem::remove(f.copy());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.hosts())));
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

// The same copy, synced like the hosts rewrite is.
void BM_CopyFileSynced(benchmark::State& state) {
  auto& f = fixture();
  tandrel::modules::WebFilter::write_domains(f.files(), {});
  for (auto _ : state) {
    copy_file(f.hosts(), f.copy(), true);
    state.PauseTiming();
    std::filesystem::remove(f.copy());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyFileSynced)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
