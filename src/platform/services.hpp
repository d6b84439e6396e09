#pragma once
// The platform services handed to the modules at construction. The default
// set talks to this machine (Linux stand-ins for the macOS services); tests
// and the harness pass their own.

#include <memory>
#include <string>

#include "platform/env.hpp"
#include "platform/main_thread.hpp"
#include "platform/process_runner.hpp"
#include "platform/system_paths.hpp"

namespace tandrel::platform {

class DesktopPictures;
class FileIcons;
class FileUrls;
class Favorites;
class RunningApps;
class HttpClient;

struct Services {
  std::shared_ptr<Env> env;
  std::shared_ptr<ProcessRunner> processes;
  std::shared_ptr<MainThread> main_thread;
  SystemPaths paths;
  std::shared_ptr<DesktopPictures> desktop_pictures;
  std::shared_ptr<FileIcons> file_icons;
  std::shared_ptr<FileUrls> file_urls;
  std::shared_ptr<Favorites> favorites;
  std::shared_ptr<RunningApps> running_apps;
  std::shared_ptr<HttpClient> http;
  // Where the Linux stand-ins keep their state (empty: nowhere); start-up
  // clears what killed writes left there.
  std::string state_dir;
};

// The services of this machine. `main_thread` is the process's main-thread
// executor; `state_dir` is where the Linux stand-ins keep their small state
// (desktop pictures, file icons).
Services default_services(std::shared_ptr<MainThread> main_thread, std::string state_dir);

}  // namespace tandrel::platform
