// The automation settings and the distraction categories blocked in Work,
// kept as JSON text in `app_meta`. Unreadable values read as the defaults
// or as empty, never as an error.

#include "json/json.hpp"
#include "json/writer.hpp"
#include "store/profile_store.hpp"

namespace tandrel::store {

Result<IntelligenceConfig> ProfileStore::get_intelligence() {
  auto stored = meta_get("intelligence");
  if (!stored) return fail(stored.error());
  if (!*stored) return IntelligenceConfig{};
  auto config = json::read_intelligence(**stored);
  if (!config) return IntelligenceConfig{};  // partly readable still counts as unreadable
  return std::move(*config);
}

Status ProfileStore::set_intelligence(const IntelligenceConfig& config) {
  return meta_set("intelligence", json::write_intelligence(config));
}

Result<std::vector<std::string>> ProfileStore::get_blocked_categories() {
  auto stored = meta_get("blocked_categories");
  if (!stored) return fail(stored.error());
  std::vector<std::string> ids;
  if (!*stored || (*stored)->empty()) return ids;
  auto value = json::parse_value(**stored);
  if (!value || !value->is_array()) return ids;
  for (const json::Value& item : *value) {
    if (!item.is_string()) return std::vector<std::string>();
    ids.push_back(item.get_ref<const std::string&>());
  }
  return ids;
}

Status ProfileStore::set_blocked_categories(const std::vector<std::string>& ids) {
  std::string text;
  json::write_string_list(text, ids);
  return meta_set("blocked_categories", text);
}

}  // namespace tandrel::store
