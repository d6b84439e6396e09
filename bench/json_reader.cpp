// Our settings-document reader against the generic value parser on the same
// texts: a small profile and a large one with hundreds of shortcuts and
// blocked domains.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "support/run_length.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 5 s");

// A compact one-line profile that sets every section once, mostly with one or two entries.
std::string small_profile() {
  return R"({"wallpaper":{"source":"file","value":"/Users/ada/Pictures/work.png"},)"
         R"("theme":{"appearance":"dark"},)"
         R"("taskbar_pins":[{"name":"Mail","path":"/System/Applications/Mail.app"},)"
         R"({"name":"Slack","path":"/Applications/Slack.app"}],)"
         R"("browser":{"browser":"chrome","profile":"Profile 1"},)"
         R"("auto_launch":["Slack","https://calendar.example.com/"],)"
         R"("auto_close":["Music",{"match":"Messages","action":"close"}],)"
         R"("app_launch_delay_ms":2000,)"
         R"("network":{"vpn_connect":"Office VPN","default_printer":"Floor 3"},)"
         R"("web_filter":{"block_domains":["news.example.com","video.example.com"]},)"
         R"("desktop_shortcuts":[{"name":"Wiki","url":"https://wiki.example.com/"}],)"
         R"("desktop_shortcuts_folder":"Work Links"})";
}

// Built through the profile types and written by our own writer, so the text has exactly the shape
// our reader expects. Every third shortcut, starting at 0, carries an icon, which is 167 of 500.
// Names include non-ASCII letters, and there are 50 explorer favourites.
std::string large_profile(int shortcuts, int domains) {
  tandrel::ProfileConfig c;
  c.wallpaper = tandrel::WallpaperConfig{tandrel::WallpaperSource::Color, "#112233"};
  c.theme = tandrel::ThemeConfig{tandrel::Appearance::Light};
  auto& list = c.desktop_shortcuts.emplace();
  for (int i = 0; i < shortcuts; ++i) {
    list.push_back({fmt::format("Shortcut number {} – ünïcode", i),
                    fmt::format("https://site{}.example.com/path/to/page?q={}&lang=en", i, i),
                    i % 3 == 0 ? std::optional<std::string>(
                                     fmt::format("https://site{}.example.com/favicon.ico", i))
                               : std::nullopt});
  }
  auto& blocked = c.web_filter.emplace().block_domains;
  for (int i = 0; i < domains; ++i) blocked.push_back(fmt::format("distraction-{}.example.org", i));
  auto& favourites = c.explorer_favourites.emplace();
  for (int i = 0; i < 50; ++i) {
    favourites.push_back(
        {fmt::format("Folder {}", i), fmt::format("/Users/ada/Work/Folder {}", i)});
  }
  // Pretty-printed the way a person or a portal might hand it over.
  return nlohmann::json::parse(tandrel::json::write_profile_config(c)).dump(2);
}

// A failed read marks the run as an error but the loop keeps going. DoNotOptimize keeps the result
// from being optimised away. The bytes counted are iterations times the text length.
void run_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = tandrel::json::read_profile_config(text);
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_generic(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // With a null callback and exceptions off, a syntax error yields a discarded value instead of
    // throwing.
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Built once on first use, before any timed loop, and then shared by both readers. Each pair
// therefore compares the same bytes.
const std::string& small_text() {
  static const std::string text = small_profile();
  return text;
}

// 500 shortcuts and 800 blocked domains, pretty-printed with two-space indents.
const std::string& large_text() {
  static const std::string text = large_profile(500, 800);
  return text;
}

void BM_OurReader_SmallProfile(benchmark::State& s) {
  run_ours(s, small_text());
}
void BM_GenericParse_SmallProfile(benchmark::State& s) {
  run_generic(s, small_text());
}
void BM_OurReader_LargeProfile(benchmark::State& s) {
  run_ours(s, large_text());
}
void BM_GenericParse_LargeProfile(benchmark::State& s) {
  run_generic(s, large_text());
}

// Registered with default settings, so Google Benchmark picks the iteration counts and the time
// unit.
BENCHMARK(BM_OurReader_SmallProfile);
BENCHMARK(BM_GenericParse_SmallProfile);
BENCHMARK(BM_OurReader_LargeProfile);
BENCHMARK(BM_GenericParse_LargeProfile);

}  // namespace

BENCHMARK_MAIN();
