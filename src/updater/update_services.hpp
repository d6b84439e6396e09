#pragma once
// The updater as the page's calls reach it: "updater.check" answers the
// offer as JSON (or null), "updater.download_and_install" takes {"rid": …}
// from that answer. Owns the HTTP client the updater fetches with.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "json/json.hpp"
#include "platform/http_client.hpp"
#include "updater/updater.hpp"

namespace tandrel::updater {

class UpdateServices {
 public:
  UpdateServices(std::unique_ptr<platform::HttpClient> http, UpdaterSettings settings);

  // {"rid":…,"version":…,"body":…,"date":…} or null.
  Result<std::string> check_for_update();
  // args is the page's {"rid": …}.
  Status download_and_install(const json::Value& args, const UpdateProgress& progress);

 private:
  std::unique_ptr<platform::HttpClient> http_;
  Updater updater_;
};

}  // namespace tandrel::updater
