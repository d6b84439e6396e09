#pragma once
// The distraction blocker's marked block in the hosts file, as text: how a
// blocked entry becomes a bare domain, how the block is cut out of the
// current file and how the new file text is put together. No file access.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::modules::hosts {

// The dash is U+2014, written as bytes so the source charset cannot change it.
inline constexpr std::string_view kBeginMarker =
    "# >>> tandrel distraction blocker (managed \xE2\x80\x94 do not edit)";
inline constexpr std::string_view kEndMarker = "# <<< tandrel distraction blocker";

// The bare domain an entry stands for ("https://WWW.Example.com:8443/x" ->
// "example.com"), or nothing when the entry names no usable domain. An entry
// holding a control character inside it (white space around it is trimmed
// first) is refused: a line break in it would add a hosts line of the
// sender's choosing.
std::optional<std::string> normalize_domain(std::string_view entry);

// Every entry normalised; unusable ones dropped; sorted by bytes, no repeats.
std::vector<std::string> normalize_domains(const std::vector<std::string>& entries);

// The lines of the file that are not the program's: every marked block cut
// out, blank lines at the end dropped, joined with "\n" (no final line feed).
// Markers are recognised with white space around them. A begin marker opens
// a block only when the next marker line after it is an end marker;
// otherwise it is dropped on its own, so it can neither swallow the user's
// lines now nor pair with a later block's end marker.
std::string outside_text(std::string_view file_text);

struct HostsText {
  // The whole new file content.
  std::string text;
  // How many leading bytes of `text` are the user's own text (including its
  // final line feed); the rest is the block.
  std::size_t user_length = 0;
};

// The file content that carries exactly the given (already normalised)
// domains: the user's text, then one empty line and the block, or the
// user's text alone when there is no domain.
HostsText compose_hosts_text(std::string_view file_text, const std::vector<std::string>& domains);

// The most bytes compose_hosts_text can make of a file of `file_size` bytes
// and these domains.
std::size_t composed_size_limit(std::size_t file_size, const std::vector<std::string>& domains);

// compose_hosts_text into the end of `out`, whose capacity must already hold
// composed_size_limit more bytes: `file_text` may then lie inside `out`
// itself, so one buffer can hold the file as read and its new content.
// Returns how many of the appended bytes are the user's own text.
std::size_t append_hosts_text(std::string& out, std::string_view file_text,
                              const std::vector<std::string>& domains);

}  // namespace tandrel::modules::hosts
