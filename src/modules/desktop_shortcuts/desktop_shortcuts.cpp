#include "modules/desktop_shortcuts/desktop_shortcuts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_files.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/bounded_file.hpp"
#include "platform/file_writes.hpp"
#include "platform/group_commit.hpp"
#include "platform/utf8_check.hpp"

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
  // Whether the cache listing showed no file for the icon.
  bool cache_missing = false;
};

// Icons go to the main thread in batches: setting one is cheap, but each
// hand-over may rewrite a record of every icon. A batch holding this many
// image bytes goes at once, so a long list never holds all its images.
constexpr std::size_t kMaxBatchBytes = std::size_t{16} << 20;

class IconBatch {
 public:
  // Icons of a batch that is `superseded` by the time the main thread would
  // set them are not set.
  explicit IconBatch(const ShortcutIcons& icons, std::function<bool()> superseded = {})
      : icons_(icons), superseded_(std::move(superseded)) {}
  IconBatch(const IconBatch&) = delete;
  IconBatch& operator=(const IconBatch&) = delete;

  std::size_t size() const { return pending_.size(); }
  bool full() const { return bytes_ >= kMaxBatchBytes; }

  // Hands the batch over at once when it holds enough bytes, unless the
  // caller does that itself (`full`).
  void add(fs::path file, std::string image, bool flush_when_full = true) {
    bytes_ += image.size();
    pending_.push_back({std::move(file), std::move(image)});
    if (flush_when_full && full()) flush();
  }

  using Then = std::function<void(const std::vector<PendingIcon>&)>;

  // Sets the icons (not on the files in `skip`); `then` sees them all before
  // the images are let go.
  void flush(const Then& then = {}, const std::set<std::string>& skip = {}) {
    if (skip.empty()) {
      icons_.apply_icons(pending_, superseded_);
    } else {
      std::vector<PendingIcon> kept;
      for (const auto& icon : pending_) {
        if (!skip.contains(icon.file.native())) kept.push_back(icon);
      }
      icons_.apply_icons(kept, superseded_);
    }
    drop(then);
  }

  // Lets the images go without setting them; `then` sees them first.
  void drop(const Then& then = {}) {
    if (then) then(pending_);
    pending_.clear();
    bytes_ = 0;
  }

 private:
  const ShortcutIcons& icons_;
  std::function<bool()> superseded_;
  std::vector<PendingIcon> pending_;
  std::size_t bytes_ = 0;
};

// Fetches the missing icons one after another, off the switching thread.
// Every failure just leaves that file with the default icon. Fetched icons
// show up a batch at a time: at least every quarter second while fetching
// is slow, less often when a hand-over itself takes long, so handing over
// never costs more than a fifth of the worker's time. A batch's cache files
// are renamed into place after its icons are set: the icon store's flush
// then covers their bytes too, and they need none of their own.
// What the worker learns once the switch's commit is over: the shortcut
// files it could not put in place, and the jobs found only then (cached
// icons that could not be read).
struct CommitOver {
  std::set<std::string> unwritten;
  std::vector<IconJob> late_jobs;
};
using CommitFuture = std::shared_future<std::shared_ptr<const CommitOver>>;

// The worker may start before the switch commits its files, so that its
// fetching overlaps the commit's flush; it sets icons only once the commit
// is over.
// Once a newer switch came, the jobs stop at the next icon and set no more
// icons: the newer switch's files may carry other shortcuts under the same
// names, and its own icons (from the cache or its own jobs) would be
// overwritten. What was fetched still goes into the cache.
void run_icon_jobs(const std::shared_ptr<const ShortcutIcons>& icons,
                   const std::vector<IconJob>& jobs, const CommitFuture& commit_over,
                   const switching::SerialWorker::Superseded& superseded) {
  using Clock = std::chrono::steady_clock;
  IconBatch batch(*icons, superseded);
  auto cache_files = std::make_unique<platform::FileGroupCommit>(platform::GroupFlush::None);
  std::vector<fs::path> cache_paths;  // of the batch's icons, in order
  const auto gone = [&](const IconJob& job) {
    // Until the commit is over the file is not there yet.
    if (commit_over.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    struct stat st {};
    return commit_over.get()->unwritten.contains(job.file.native()) ||
           ::stat(job.file.c_str(), &st) != 0;
  };
  // Once superseded, always: newer work only ever comes after.
  const auto hand_over = [&] {
    const auto cache_them = [&](const std::vector<PendingIcon>& set) {
      std::set<fs::path> failed;
      for (auto& failure : cache_files->commit()) failed.insert(std::move(failure.path));
      // The next switch finds these icons in memory instead of reading them.
      for (std::size_t i = 0; i < set.size() && i < cache_paths.size(); ++i) {
        if (!failed.contains(cache_paths[i])) icons->remember_cached(cache_paths[i], set[i].image);
      }
    };
    if (superseded()) {
      batch.drop(cache_them);
    } else {
      // Throws when the switch failed before its commit was over.
      batch.flush(cache_them, commit_over.get()->unwritten);
    }
    cache_paths.clear();
    cache_files = std::make_unique<platform::FileGroupCommit>(platform::GroupFlush::None);
  };
  auto last_flush = Clock::now();
  Clock::duration flush_cost{};
  bool downloaded = false;
  const auto run = [&](const IconJob& job) {
    if (superseded() || gone(job)) return;
    const auto source = icons->icon_source(job.shortcut);
    downloaded = downloaded || (source && !source->starts_with("data:"));
    if (auto image = icons->fetch_icon_to_cache(
            job.shortcut, *cache_files,
            job.cache_missing ? platform::StageTarget::KnownNew : platform::StageTarget::Check)) {
      cache_paths.push_back(icons->icon_cache_path(*source));
      batch.add(job.file, std::move(*image), /*flush_when_full=*/false);
    }
    const auto now = Clock::now();
    // Icons of data: addresses are ready at once; only downloads make the
    // user wait for a batch worth showing early.
    if (batch.size() > 0 &&
        (batch.full() ||
         (downloaded && now - last_flush >= std::max<Clock::duration>(
                                                std::chrono::milliseconds(250), 4 * flush_cost)))) {
      downloaded = false;
      hand_over();
      last_flush = Clock::now();
      flush_cost = last_flush - now;
    }
  };
  for (const auto& job : jobs) run(job);
  if (!superseded()) {
    for (const auto& job : commit_over.get()->late_jobs) run(job);
  }
  hand_over();
}

// The shortcut files one apply makes, by file name: a later shortcut of
// the same file name replaces an earlier one, as writing them in turn would.
struct PlannedFile {
  fs::path file;
  std::string content;
  const DesktopShortcut* shortcut;
  bool written = true;
};

std::vector<PlannedFile> plan_files(const fs::path& folder,
                                    const std::vector<DesktopShortcut>& shortcuts,
                                    std::set<std::string>& names) {
  std::vector<PlannedFile> plan;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& shortcut : shortcuts) {
    std::string name = sanitize(shortcut.name) + ".webloc";
    std::string content = webloc_content(shortcut.url);
    if (const auto it = index.find(name); it != index.end()) {
      plan[it->second].content = std::move(content);
      plan[it->second].shortcut = &shortcut;
      continue;
    }
    index.emplace(name, plan.size());
    plan.push_back({folder / name, std::move(content), &shortcut});
    names.insert(std::move(name));
  }
  return plan;
}

void warn_unwritten(const fs::path& file, const std::error_code& error) {
  log::warn(kTarget, "could not write desktop shortcut",
            {{"path", lossy_utf8(file.native())}, {"error", error.message()}});
}

}  // namespace

DesktopShortcuts::DesktopShortcuts(const platform::Services& services,
                                   DesktopShortcutsOptions options)
    : env_(services.env), options_(std::move(options)) {
  icons_ = std::make_shared<const ShortcutIcons>(
      IconServices{services.http, services.file_icons, services.main_thread},
      options_.state_dir / "icons", options_.favicon_base);
  icon_worker_ = switching::SerialWorker::create("desktop_shortcuts",
                                                 switching::SerialWorker::Waiting::latest_job);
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

std::optional<std::string> DesktopShortcuts::record_text() const {
  auto text = platform::read_bounded_file(record_file(), {.max_bytes = kMaxRecordBytes});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<fs::path> DesktopShortcuts::recorded_folder(const std::optional<std::string>& text) {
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
  // Icon jobs of earlier switches that have not started are for files
  // this switch replaces: they go, and a running one stops at its next icon.
  icon_worker_->supersede();
  const ProfileConfig& config = profile.config;
  const std::string* folder_setting =
      config.desktop_shortcuts_folder ? &*config.desktop_shortcuts_folder : nullptr;
  const fs::path managed = *desktop / folder_name(folder_setting);

  // A record is only believed when it names a folder directly on the
  // Desktop: an edited record must never point the removal elsewhere.
  const auto old_record = record_text();
  if (const auto recorded = recorded_folder(old_record)) {
    if (!is_direct_child(*desktop, *recorded)) {
      forget_record();
    } else if (!same_path(*recorded, managed)) {
      remove_managed_folder(*recorded);
    }
  }

  const std::vector<DesktopShortcut> empty;
  const auto& shortcuts = config.desktop_shortcuts ? *config.desktop_shortcuts : empty;
  if (shortcuts.empty()) {
    remove_managed_folder(managed);
    forget_record();
    return {};
  }

  // The folder ends up holding exactly the list's shortcuts, as if it had
  // been emptied and written afresh, but a file that already holds its
  // bytes is left alone and the others are replaced whole, all flushed as
  // one group: a crash leaves each shortcut old or new, never part-written.
  // A missing folder is made whole in the same group (every switch to Work
  // after Personal took it away): its files go straight into a hidden
  // folder that takes its place at the commit.
  // A shortcut that cannot be written (a name too long for the file system,
  // a full disk) is skipped with a warning; the others are still made.
  remove_stale_staged_folders(*desktop);
  platform::FileGroupCommit group;
  struct stat st {};
  const bool new_folder = ::lstat(managed.c_str(), &st) != 0;
  if (new_folder) {
    if (errno != ENOENT) return fail(TandrelError::io(platform::last_errno()));
    std::error_code ec;
    fs::create_directories(*desktop, ec);
    if (ec) return fail(TandrelError::io(ec));
    if (const auto failed = group.stage_folder(managed)) return fail(TandrelError::io(failed));
  } else if (!S_ISDIR(st.st_mode)) {
    // A link or a file in the folder's place is the user's: never write through it.
    return fail(TandrelError::io(std::make_error_code(std::errc::file_exists)));
  }

  std::set<std::string> names;
  auto plan = plan_files(managed, shortcuts, names);
  // Only the names already there need a look (the usual switch to Work
  // finds no folder).
  const std::set<std::string> present =
      new_folder ? std::set<std::string>{} : shortcut_names_in(managed);
  for (auto& planned : plan) {
    const bool known_new = !present.contains(planned.file.filename().native());
    if (!known_new && platform::file_holds(planned.file, planned.content)) continue;
    if (const auto failed = group.stage(
            planned.file, planned.content, 0644,
            known_new ? platform::StageTarget::KnownNew : platform::StageTarget::Check)) {
      warn_unwritten(planned.file, failed);
      planned.written = false;
    }
  }
  const std::string record = lossy_utf8(managed.native());
  if (old_record != record) (void)group.stage(record_file(), record);

  // Icons missing from the cache go to a worker started now, so that its
  // fetching overlaps the commit's flush; cached ones are set once the
  // files are in place.
  const auto cache_listing = icons_->list_cache();
  std::vector<IconJob> jobs;
  std::vector<PlannedFile*> cached;
  for (auto& planned : plan) {
    if (!planned.written) continue;
    const auto source = icons_->icon_source(*planned.shortcut);
    if (source && cache_listing.contains(icon_cache_name(*source))) {
      cached.push_back(&planned);
    } else {
      jobs.push_back({planned.file, *planned.shortcut, source.has_value()});
    }
  }
  // Broken, should this apply end early: the worker then sets no icon.
  std::promise<std::shared_ptr<const CommitOver>> commit_over;
  const auto start_worker = [&](std::vector<IconJob> worker_jobs) {
    icon_worker_->submit([icons = icons_, worker_jobs = std::move(worker_jobs),
                          over = commit_over.get_future().share()](
                             const switching::SerialWorker::Superseded& superseded) {
      try {
        run_icon_jobs(icons, worker_jobs, over, superseded);
      } catch (...) {
        // The switch failed, or out of memory inside a best-effort fetch:
        // the icons stay unset.
      }
    });
  };
  const bool worker_started = !jobs.empty();
  if (worker_started) start_worker(std::move(jobs));

  const auto failures = group.commit();
  auto over = std::make_shared<CommitOver>();
  if (!failures.empty()) {
    // The new folder could not take its place: none of its files did.
    if (new_folder && same_path(failures.front().path, managed))
      return fail(TandrelError::io(failures.front().error));
    std::unordered_map<std::string, std::size_t> by_path;
    for (std::size_t i = 0; i < plan.size(); ++i) by_path.emplace(plan[i].file.native(), i);
    for (const auto& failure : failures) {
      const auto it = by_path.find(failure.path.native());
      if (it == by_path.end()) continue;  // the record: best effort
      warn_unwritten(plan[it->second].file, failure.error);
      plan[it->second].written = false;
      over->unwritten.insert(failure.path.native());
    }
  }
  // Only now that the new shortcuts are in place do the old ones go.
  if (!new_folder) remove_shortcuts_except(managed, names);

  {
    IconBatch cached_icons(*icons_);
    for (PlannedFile* planned : cached) {
      if (!planned->written) continue;
      if (auto image = icons_->cached_icon(*planned->shortcut, &cache_listing)) {
        cached_icons.add(planned->file, std::move(*image));
      } else {
        over->late_jobs.push_back({planned->file, *planned->shortcut, false});
      }
    }
    cached_icons.flush();
  }
  const bool late_worker = !worker_started && !over->late_jobs.empty();
  commit_over.set_value(std::move(over));
  if (late_worker) start_worker({});
  return {};
}

Status DesktopShortcuts::revert(const ModuleState& /*state*/) const {
  const auto desktop = desktop_dir();
  if (const auto recorded = recorded_folder(record_text())) {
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
