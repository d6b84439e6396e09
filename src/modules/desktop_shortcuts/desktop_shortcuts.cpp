#include "modules/desktop_shortcuts/desktop_shortcuts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_files.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/private_dirs.hpp"
#include "platform/utf8_check.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {

namespace fs = std::filesystem;
using namespace desktop_shortcut;

namespace {

constexpr std::string_view kTarget = "tandrel_lib::modules::desktop_shortcuts";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr const char* kDefaultFolder = "Work Apps";

struct IconJob {
  fs::path file;
  DesktopShortcut shortcut;
};

// Icons go to the main thread in batches: setting one is cheap, but each
// hand-over may rewrite a record of every icon. A batch holding this many
// image bytes goes at once, so a long list never holds all its images.
constexpr std::size_t kMaxBatchBytes = std::size_t{16} << 20;

class IconBatch {
 public:
  explicit IconBatch(const ShortcutIcons& icons) : icons_(icons) {}
  IconBatch(const IconBatch&) = delete;
  IconBatch& operator=(const IconBatch&) = delete;

  std::size_t size() const { return pending_.size(); }

  void add(fs::path file, std::string image) {
    bytes_ += image.size();
    pending_.push_back({std::move(file), std::move(image)});
    if (bytes_ >= kMaxBatchBytes) flush();
  }

  void flush() {
    icons_.apply_icons(pending_);
    pending_.clear();
    bytes_ = 0;
  }

 private:
  const ShortcutIcons& icons_;
  std::vector<PendingIcon> pending_;
  std::size_t bytes_ = 0;
};

// Fetches the missing icons one after another, off the switching thread.
// Every failure just leaves that file with the default icon. Fetched icons
// show up a batch at a time: at least every quarter second while fetching
// is slow, less often when a hand-over itself takes long, so handing over
// never costs more than a fifth of the worker's time.
void run_icon_jobs(const std::shared_ptr<const ShortcutIcons>& icons,
                   const std::vector<IconJob>& jobs) {
  using Clock = std::chrono::steady_clock;
  IconBatch batch(*icons);
  auto last_flush = Clock::now();
  Clock::duration flush_cost{};
  for (const auto& job : jobs) {
    struct stat st {};
    if (::stat(job.file.c_str(), &st) != 0) continue;  // the file is gone
    if (auto image = icons->fetch_icon_to_cache(job.shortcut))
      batch.add(job.file, std::move(*image));
    const auto now = Clock::now();
    if (batch.size() > 0 &&
        now - last_flush >=
            std::max<Clock::duration>(std::chrono::milliseconds(250), 4 * flush_cost)) {
      batch.flush();
      last_flush = Clock::now();
      flush_cost = last_flush - now;
    }
  }
  batch.flush();
}

}  // namespace

DesktopShortcuts::DesktopShortcuts(const platform::Services& services,
                                   DesktopShortcutsOptions options)
    : env_(services.env), options_(std::move(options)) {
  icons_ = std::make_shared<const ShortcutIcons>(
      IconServices{services.http, services.file_icons, services.main_thread},
      options_.state_dir / "icons", options_.favicon_base);
}

std::optional<fs::path> DesktopShortcuts::desktop_dir() const {
  if (options_.desktop_override) return *options_.desktop_override;
  if (!env_) return std::nullopt;
  auto home = env_->get("HOME");
  if (!home || home->empty() || !platform::is_valid_utf8(*home)) return std::nullopt;
  return fs::path(*home) / "Desktop";
}

fs::path DesktopShortcuts::record_file() const {
  return options_.state_dir / "managed-folder";
}

std::optional<fs::path> DesktopShortcuts::recorded_folder() const {
  auto text = platform::read_bounded_file(record_file(), {.max_bytes = kMaxRecordBytes});
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

void DesktopShortcuts::forget_record() const {
  ::unlink(record_file().c_str());
}

Result<ModuleState> DesktopShortcuts::snapshot_current() const {
  return ModuleState{std::string(id()), json::Value(nullptr)};
}

Status DesktopShortcuts::apply(const Profile& profile) const {
  const auto desktop = desktop_dir();
  if (!desktop) return {};
  const ProfileConfig& config = profile.config;
  const std::string* folder_setting =
      config.desktop_shortcuts_folder ? &*config.desktop_shortcuts_folder : nullptr;
  const fs::path managed = *desktop / folder_name(folder_setting);

  // A record is only believed when it names a folder directly on the
  // Desktop: an edited record must never point the removal elsewhere.
  if (const auto recorded = recorded_folder()) {
    if (!is_direct_child(*desktop, *recorded)) {
      forget_record();
    } else if (!same_path(*recorded, managed)) {
      remove_managed_folder(*recorded);
    }
  }
  remove_managed_folder(managed);

  const std::vector<DesktopShortcut> empty;
  const auto& shortcuts = config.desktop_shortcuts ? *config.desktop_shortcuts : empty;
  if (shortcuts.empty()) {
    forget_record();
    return {};
  }

  std::error_code ec;
  fs::create_directories(managed, ec);
  if (ec) return fail(TandrelError::io(ec));
  // A link or a file in the folder's place is the user's: never write through it.
  if (!fs::is_directory(fs::symlink_status(managed, ec))) {
    return fail(TandrelError::io(std::make_error_code(std::errc::file_exists)));
  }

  std::vector<IconJob> jobs;
  {
    IconBatch cached_icons(*icons_);
    for (const auto& shortcut : shortcuts) {
      fs::path file = managed / (sanitize(shortcut.name) + ".webloc");
      // A shortcut that cannot be written (a name too long for the file
      // system, a full disk) is skipped with a warning, like every failed
      // write of the module; the others are still made.
      if (const auto failed = write_regular_file(file, webloc_content(shortcut.url))) {
        log::warn(kTarget, "could not write desktop shortcut",
                  {{"path", lossy_utf8(file.native())}, {"error", failed.message()}});
        continue;
      }
      if (auto cached = icons_->cached_icon(shortcut)) {
        cached_icons.add(std::move(file), std::move(*cached));
      } else {
        jobs.push_back({std::move(file), shortcut});
      }
    }
    cached_icons.flush();
  }

  if (!platform::create_private_directories(options_.state_dir)) {
    platform::replace_file_atomically(record_file(), lossy_utf8(managed.native()),
                                      platform::kPrivateFileMode);
  }

  if (!jobs.empty()) {
    switching::spawn_worker("desktop_shortcuts", [icons = icons_, jobs = std::move(jobs)] {
      try {
        run_icon_jobs(icons, jobs);
      } catch (...) {
        // Out of memory inside a best-effort fetch: the icons stay unset.
      }
    });
  }
  return {};
}

Status DesktopShortcuts::revert(const ModuleState& /*state*/) const {
  const auto desktop = desktop_dir();
  if (const auto recorded = recorded_folder()) {
    // Without a Desktop the record cannot be checked: keep it for later.
    if (desktop) {
      if (is_direct_child(*desktop, *recorded)) remove_managed_folder(*recorded);
      forget_record();
    }
  }
  if (desktop) remove_managed_folder(*desktop / kDefaultFolder);
  return {};
}

ModulePtr make_desktop_shortcuts(const platform::Services& services, std::string state_dir,
                                 std::optional<std::string> desktop_override) {
  DesktopShortcutsOptions options;
  options.state_dir = std::move(state_dir);
  if (desktop_override) options.desktop_override = fs::path(*desktop_override);
  return std::make_unique<DesktopShortcuts>(services, std::move(options));
}

}  // namespace tandrel::modules
