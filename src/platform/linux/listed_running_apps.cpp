/*
 * Treats a tab-separated text file as the list of running applications. Every call reads the file
 * again, and a mutex keeps calls in this process one at a time. A handle is the position of a line
 * among the application lines, counting terminated ones too. Setting a state rewrites only that
 * line and keeps every other line, comments included, byte for byte.
 */
#include "platform/linux/listed_running_apps.hpp"

#include <fstream>

#include "platform/atomic_file.hpp"

namespace tandrel::platform {
namespace {

// text keeps the line as read, so unchanged lines are written back exactly.
struct Line {
  std::string text;
  bool is_app = false;
  bool changed = false;
  std::string name, bundle, state;
};

// There is always at least one field: "a\t\tb" gives "a", "", "b". Fields after the third are
// ignored.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::vector<Line> read_lines(const std::string& path) {
  std::vector<Line> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line;
    line.text = text;
    // Blank and '#' lines are kept for writing back but are never applications and take no handle.
    if (!text.empty() && text.front() != '#') {
      auto fields = split_tabs(text);
      line.is_app = true;
      line.name = fields[0];
      if (fields.size() > 1) line.bundle = fields[1];
      if (fields.size() > 2) line.state = fields[2];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Replaces the file in one step so a reader never sees half of it.
void write_lines(const std::string& path, const std::vector<Line>& lines) {
  std::string data;
  for (const auto& l : lines) {
    if (l.changed) {
      // A changed line is written with exactly three fields, so any further fields are dropped.
      data += l.name + '\t' + l.bundle + '\t' + l.state;
    } else {
      data += l.text;
    }
    data += '\n';
  }
  (void)replace_file_atomically(path, data);
}

}  // namespace

std::vector<RunningApps::App> ListedRunningApps::list() {
  std::lock_guard lock(mutex_);
  std::vector<App> apps;
  // Terminated lines still take a handle, so other handles do not shift: for A, B (terminated), C,
  // the handles are 0 and 2.
  std::uint64_t handle = 0;
  for (const auto& line : read_lines(path_)) {
    if (!line.is_app) continue;
    if (line.state != "terminated") {
      App app;
      app.handle = handle;
      if (!line.name.empty()) app.localized_name = line.name;
      if (!line.bundle.empty()) app.bundle_identifier = line.bundle;
      apps.push_back(std::move(app));
    }
    ++handle;
  }
  return apps;
}

void ListedRunningApps::hide(std::uint64_t handle) {
  set_state(handle, "hidden");
}

void ListedRunningApps::terminate(std::uint64_t handle) {
  set_state(handle, "terminated");
}

void ListedRunningApps::set_state(std::uint64_t handle, const char* state) {
  std::lock_guard lock(mutex_);
  auto lines = read_lines(path_);
  std::uint64_t index = 0;
  for (auto& line : lines) {
    if (!line.is_app) continue;
    if (index++ != handle) continue;
    // A terminated application stays terminated; hide cannot bring it back. An unknown handle
    // writes nothing.
    if (line.state == "terminated") return;
    line.state = state;
    line.changed = true;
    write_lines(path_, lines);
    return;
  }
}

}  // namespace tandrel::platform
