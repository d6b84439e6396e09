#include "modules/web_filter/web_filter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "modules/web_filter/hosts_block.hpp"
#include "modules/web_filter/hosts_file.hpp"
#include "platform/utf8_check.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kLogTarget = "tandrel_lib::modules::web_filter";
// The administrator prompt waits for the user; it takes no lock, but a
// prompt left open must not hold the page's command thread for ever.
constexpr std::chrono::milliseconds kPromptTimeLimit{std::chrono::minutes(5)};

void warn_not_updated(const std::string& path, const TandrelError& error) {
  log::warn(kLogTarget,
            "distraction blocker could not update the hosts file (needs elevation?) \xE2\x80\x94 "
            "skipping",
            {{"error", error.message()}, {"path", path}});
}

bool can_append(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool is_safe_user_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

Result<ModuleState> WebFilter::snapshot_current() const {
  return ModuleState{std::string(id()), json::Value::array()};
}

Status WebFilter::apply(const Profile& profile) const {
  static const std::vector<std::string> kNone;
  const auto& section = profile.config.web_filter;
  write_domains(files_, section ? section->block_domains : kNone);
  return {};
}

Status WebFilter::revert(const ModuleState&) const {
  write_domains(files_, {});
  return {};
}

hosts::HostsFiles WebFilter::files_under(const std::filesystem::path& base_dir,
                                         const platform::SystemPaths& paths) {
  return {.hosts = paths.resolve(kHostsPath), .journal = (base_dir / kRewriteJournalName).string()};
}

bool WebFilter::finish_interrupted_rewrite(const hosts::HostsFiles& files) {
  auto recovered = hosts::recover_interrupted_rewrite(files);
  if (!recovered) {
    warn_not_updated(files.hosts, recovered.error());
    return false;
  }
  switch (recovered->what) {
    case hosts::Recovery::NothingPending:
    case hosts::Recovery::AlreadyWhole:
      break;
    case hosts::Recovery::RestoredOldText:
      log::warn(kLogTarget, "hosts file put back as it was before an interrupted rewrite",
                {{"path", files.hosts}});
      break;
    case hosts::Recovery::LeftAsItIs:
      log::warn(kLogTarget, "hosts file changed since an interrupted rewrite; left as it is",
                {{"path", files.hosts}, {"copy", recovered->kept_copy}});
      break;
  }
  return true;
}

void WebFilter::write_domains(const hosts::HostsFiles& files,
                              const std::vector<std::string>& domains) {
  // A file that a killed rewrite left torn is put back first: read as it
  // is, its mixed lines would be taken for the user's own for ever.
  if (!finish_interrupted_rewrite(files)) return;
  const std::string& path = files.hosts;
  const auto normalized = hosts::normalize_domains(domains);
  // One buffer, sized before the file is read: the file as read, followed
  // by its new content. A large file then costs one allocation per call,
  // not several transient copies of it.
  auto current = hosts::read_hosts_file(
      path, [&](std::size_t size) { return hosts::composed_size_limit(size, normalized); });
  if (!current) {
    // Never rewrite a file that was not read whole: the rewrite would be
    // built from the wrong text and the user's lines would be lost.
    warn_not_updated(path, current.error());
    return;
  }
  std::string& buffer = current->bytes;
  const std::size_t read_size = buffer.size();
  // The file may have grown since it was sized: make room before any view
  // into the buffer is taken.
  buffer.reserve(read_size + hosts::composed_size_limit(read_size, normalized));
  const std::size_t user_length =
      hosts::append_hosts_text(buffer, std::string_view(buffer).substr(0, read_size), normalized);
  const std::string_view before = std::string_view(buffer).substr(0, read_size);
  const std::string_view after = std::string_view(buffer).substr(read_size);
  if (after == before) return;
  if (auto written = hosts::rewrite_hosts_file(files, before, current->exists, after, user_length);
      !written) {
    warn_not_updated(path, written.error());
  }
}

bool WebFilter::ensure_writable(const std::string& path) const {
  if (can_append(path)) return true;

  auto user = services_.env ? services_.env->get("USER") : std::nullopt;
  if (user && !platform::is_valid_utf8(*user)) user.reset();
  const std::string name = user.value_or("");

  std::optional<std::string> failure;
  if (!is_safe_user_name(name)) {
    failure = fmt::format("unsafe username: {}", quoted_literal(name));
  } else {
    // The user name is checked above and the path is the module's constant
    // (re-rooted only for tests), never a value from the settings, so both
    // go into the shell command as they are.
    const auto script = fmt::format(
        "do shell script \"chmod +a 'user:{} allow write' {}\" with administrator privileges", name,
        path);
    platform::ProcessRequest request{.program = "osascript", .args = {"-e", script}};
    request.timeout = kPromptTimeLimit;
    auto ran = services_.processes
                   ? services_.processes->run(request)
                   : Result<platform::ProcessResult>(fail(TandrelError::io("no process runner")));
    if (!ran) {
      failure = fmt::format("osascript failed to run: {}", ran.error().detail());
    } else if (!ran->success()) {
      failure = "authorization was declined";
    }
  }
  if (failure) {
    log::warn(kLogTarget, "could not grant hosts write access on macOS",
              {{"error", TandrelError::invalid_config(*failure).message()}});
  }
  return can_append(path);
}

ModulePtr make_web_filter(const platform::Services& services, hosts::HostsFiles files) {
  return std::make_unique<WebFilter>(services, std::move(files));
}

}  // namespace tandrel::modules
