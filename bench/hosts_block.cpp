// Applying a block of 10,000 domains to a 1 MB hosts file, next to copying
// that file the way `cp` does (read it, write a new file). Works on files in
// a temporary folder only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/web_filter.hpp"

namespace {

class Fixture {
 public:
  Fixture() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tandrel-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::string user = "##\n# Host Database\n##\n127.0.0.1\tlocalhost\n::1\tlocalhost\n";
    for (int i = 0; user.size() < 1024 * 1024; ++i) {
      user += "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
              std::to_string(i % 256) + "\thost-" + std::to_string(i) + ".corp.example\n";
    }
    write(hosts(), user);
    for (int i = 0; i < 10000; ++i) {
      domains_.push_back("https://www.Site-" + std::to_string(i) + ".example.com/");
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string hosts() const { return (dir_ / "hosts").string(); }
  std::string copy() const { return (dir_ / "hosts.copy").string(); }
  const std::vector<std::string>& domains() const { return domains_; }

  static void write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> domains_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ApplyBlock(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    tandrel::modules::WebFilter::write_domains(f.hosts(), {});  // back to no block
    state.ResumeTiming();
    tandrel::modules::WebFilter::write_domains(f.hosts(), f.domains());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.hosts())));
}
BENCHMARK(BM_ApplyBlock)->Unit(benchmark::kMillisecond);

// Like `cp`: read the file in chunks and write them to a new file.
void copy_file(const std::string& from, const std::string& to, bool sync) {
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

void BM_CopyFile(benchmark::State& state) {
  auto& f = fixture();
  tandrel::modules::WebFilter::write_domains(f.hosts(), {});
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
  tandrel::modules::WebFilter::write_domains(f.hosts(), {});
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
