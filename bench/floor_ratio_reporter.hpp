#pragma once
// The console report of a portal bench that runs each case on a floor and
// then on the portal: it prints what Google Benchmark prints and keeps, for
// each case and count of clients, the median's items a second and the
// failures of all repetitions (the mean's "failed" counter times their
// count), so the bench can print the portal's cost against the floor's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::bench {

class FloorRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit FloorRatioReporter(int repetitions)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
        repetitions_(repetitions) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto key = std::pair{run.run_name.function_name, run.threads};
      if (run.aggregate_name == "mean") {
        const auto it = run.counters.find("failed");
        if (it != run.counters.end()) failed_[key] = it->second.value * repetitions_;
      } else if (run.aggregate_name == "median") {
        const auto it = run.counters.find("items_per_second");
        if (it != run.counters.end()) per_second_[key] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median's items a second of the benchmark `name` with `clients`
  // threads; none when it did not run (filtered out) or had no items.
  std::optional<double> per_second(const std::string& name, std::int64_t clients) const {
    const auto it = per_second_.find({name, clients});
    if (it == per_second_.end()) return std::nullopt;
    return it->second;
  }

  double failed(const std::string& name, std::int64_t clients) const {
    const auto it = failed_.find({name, clients});
    return it == failed_.end() ? 0 : it->second;
  }

 private:
  int repetitions_;
  std::map<std::pair<std::string, std::int64_t>, double> per_second_;
  std::map<std::pair<std::string, std::int64_t>, double> failed_;
};

}  // namespace tandrel::bench
