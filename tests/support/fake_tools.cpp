/*
 * Implements FakeTools by writing one shell script per fake that reads all its behaviour from
 * files under a per-name state folder, so a test steers a tool by rewriting files, never the
 * script. add and add_at write the script with its state folder filled in and set the default
 * answer. answer, answer_call and answer_args each write an answer folder, which the script picks
 * by call number, then by exact argument line, then falls back to the default. Each run logs its
 * arguments as one JSON array line; calls reads them back with decode_call, and encode_call writes
 * the same form so that answer_args keys compare equal to what the script logs.
 */
#include "fake_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "temp_dir.hpp"

namespace tandrel::test {
namespace {

// The script of every fake; @STATE@ becomes its state folder, quoted for sh.
// It finds its own helpers on a fixed PATH, so a test may hand the code
// under test a PATH holding nothing but the fakes.
constexpr std::string_view kScript = R"SH(#!/bin/sh
PATH=/usr/local/bin:/usr/bin:/bin
export PATH
state=@STATE@
line=$(LC_ALL=C awk 'BEGIN {
  for (i = 1; i < 32; i++) esc[sprintf("%c", i)] = sprintf("\\u%04x", i)
  esc["\""] = "\\\""; esc["\\"] = "\\\\"
  out = "["
  for (i = 1; i < ARGC; i++) {
    s = ARGV[i]; e = ""; n = length(s)
    for (j = 1; j <= n; j++) { c = substr(s, j, 1); e = e ((c in esc) ? esc[c] : c) }
    out = out ((i > 1) ? "," : "") "\"" e "\""
  }
  printf "%s]", out
}' "$@")
exec 9>>"$state/lock"
command -v flock >/dev/null 2>&1 && flock 9
printf '%s\n' "$line" >>"$state/calls.log"
nth=$(wc -l <"$state/calls.log")
exec 9>&-
nth=$((nth + 0))
dir="$state/default"
if [ -d "$state/call/$nth" ]; then
  dir="$state/call/$nth"
else
  for m in "$state"/match/*.args; do
    [ -f "$m" ] || continue
    if [ "$(cat "$m")" = "$line" ]; then dir="${m%.args}"; break; fi
  done
fi
if [ -f "$dir/sleep" ]; then sleep "$(cat "$dir/sleep")" </dev/null >/dev/null 2>&1; fi
[ -f "$dir/stdout" ] && cat "$dir/stdout"
[ -f "$dir/stderr" ] && cat "$dir/stderr" >&2
if [ -f "$dir/signal" ]; then kill -s "$(cat "$dir/signal")" $$; sleep 5; fi
code=0
[ -f "$dir/exit" ] && code=$(cat "$dir/exit")
exit "$code"
)SH";

// Inside single quotes sh takes every byte literally, so only the quote itself needs care: it
// becomes '\'' (close, escaped quote, reopen), e.g. a'b gives 'a'\''b'.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string signal_name(int signal) {
  // `kill -s` wants a name; the numbers used in tests are the portable ones.
  switch (signal) {
    case 1:
      return "HUP";
    case 2:
      return "INT";
    case 6:
      return "ABRT";
    case 9:
      return "KILL";
    case 11:
      return "SEGV";
    case 15:
      return "TERM";
    // Any other number is written as digits.
    default:
      return std::to_string(signal);
  }
}

// Encodes a code point as one to three UTF-8 bytes; decode_call only passes four-hex-digit values
// (at most 0xFFFF), so no four-byte form is produced. Example: 0xE9 gives 0xC3 0xA9.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Only the bin folder is made here; each tool's state folder is made by add_at. A failure is
// reported without stopping the test.
FakeTools::FakeTools(std::filesystem::path root) : root_(std::move(root)), bin_dir_(root_ / "bin") {
  std::error_code ec;
  std::filesystem::create_directories(bin_dir_, ec);
  if (ec) ADD_FAILURE() << "cannot create " << bin_dir_ << ": " << ec.message();
}

std::filesystem::path FakeTools::state_dir(const std::string& name) const {
  return root_ / "state" / name;
}

std::filesystem::path FakeTools::add(const std::string& name, const FakeAnswer& answer) {
  return add_at(name, bin_dir_ / name, answer);
}

// Calling it again for a name rewrites the script and resets the default answer, but leaves the
// call log and the per-call and per-argument answers in place.
std::filesystem::path FakeTools::add_at(const std::string& name, const std::filesystem::path& path,
                                        const FakeAnswer& default_answer) {
  std::error_code ec;
  std::filesystem::create_directories(state_dir(name) / "default", ec);
  std::string script(kScript);
  // 7 is the length of "@STATE@", which the script holds once.
  script.replace(script.find("@STATE@"), 7, sh_quote(state_dir(name).string()));
  write_file(path, script);
  // owner_all replaces the mode, so the script ends up readable, writable and runnable by its
  // owner only.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  if (ec) ADD_FAILURE() << "cannot make " << path << " executable: " << ec.message();
  answer(name, default_answer);
  return path;
}

// The old folder is removed first so that a sleep or signal file from an earlier answer cannot
// linger. stdout, stderr and exit are always written, even when empty.
void FakeTools::write_answer(const std::filesystem::path& dir, const FakeAnswer& answer) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  write_file(dir / "stdout", answer.stdout_text);
  write_file(dir / "stderr", answer.stderr_text);
  write_file(dir / "exit", std::to_string(answer.exit_code));
  if (answer.sleep.count() > 0) {
    std::ostringstream seconds;
    // sh's sleep takes seconds, so milliseconds are turned into a decimal: 1500 ms gives "1.5",
    // 250 ms gives "0.25".
    seconds << static_cast<double>(answer.sleep.count()) / 1000.0;
    write_file(dir / "sleep", seconds.str());
  }
  if (answer.signal) write_file(dir / "signal", signal_name(*answer.signal));
}

void FakeTools::answer(const std::string& name, const FakeAnswer& answer) {
  write_answer(state_dir(name) / "default", answer);
}

// The folder name matches the script's count of lines in calls.log after its own line is appended,
// so the first run is 1.
void FakeTools::answer_call(const std::string& name, int nth, const FakeAnswer& answer) {
  write_answer(state_dir(name) / "call" / std::to_string(nth), answer);
}

// Each call takes a fresh key from next_match_, so the argument line and its answer folder share a
// number; two answers for the same arguments both stay, and the script uses the first matching
// file its glob lists.
void FakeTools::answer_args(const std::string& name, const std::vector<std::string>& args,
                            const FakeAnswer& answer) {
  const auto match = state_dir(name) / "match";
  const std::string key = std::to_string(next_match_++);
  write_file(match / (key + ".args"), encode_call(args));
  write_answer(match / key, answer);
}

// A missing log gives an empty list; a line that does not decode is reported as a test failure and
// skipped.
Calls FakeTools::calls(const std::string& name) const {
  Calls out;
  std::ifstream in(state_dir(name) / "calls.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (auto call = decode_call(line)) {
      out.push_back(std::move(*call));
    } else {
      ADD_FAILURE() << "unreadable call record of " << name << ": " << line;
    }
  }
  return out;
}

// Since the script numbers runs by counting log lines, removing the log also restarts the
// numbering used by answer_call.
void FakeTools::clear_calls(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(state_dir(name) / "calls.log", ec);
}

std::string encode_call(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : args[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

// A strict single-line parser: '[', then either ']' or quoted strings joined by ',', then ']' as
// the last byte, with no whitespace anywhere. It also accepts the other standard JSON escapes.
// Example: [] gives an empty list; ["a"]x gives nullopt.
std::optional<std::vector<std::string>> decode_call(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  auto at_end = [&] { return i >= line.size(); };
  if (at_end() || line[i++] != '[') return std::nullopt;
  if (!at_end() && line[i] == ']') return i + 1 == line.size() ? std::optional(args) : std::nullopt;
  while (true) {
    if (at_end() || line[i++] != '"') return std::nullopt;
    std::string arg;
    while (true) {
      if (at_end()) return std::nullopt;
      char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        arg += c;
        continue;
      }
      if (at_end()) return std::nullopt;
      switch (char e = line[i++]) {
        case '"':
        case '\\':
        case '/':
          arg += e;
          break;
        case 'b':
          arg += '\b';
          break;
        case 'f':
          arg += '\f';
          break;
        case 'n':
          arg += '\n';
          break;
        case 'r':
          arg += '\r';
          break;
        case 't':
          arg += '\t';
          break;
        case 'u': {
          if (i + 4 > line.size()) return std::nullopt;
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = line[i++];
            code <<= 4;
            if (h >= '0' && h <= '9')
              code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
              code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              code |= static_cast<unsigned>(h - 'A' + 10);
            else
              return std::nullopt;
          }
          append_utf8(arg, code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    args.push_back(std::move(arg));
    if (at_end()) return std::nullopt;
    const char sep = line[i++];
    // The closing bracket must end the line; anything after it rejects the whole line.
    if (sep == ']') return i == line.size() ? std::optional(args) : std::nullopt;
    if (sep != ',') return std::nullopt;
  }
}

}  // namespace tandrel::test
