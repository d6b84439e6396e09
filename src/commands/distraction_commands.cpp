/*
 * Implements the distraction commands: listing each known category with whether it is blocked,
 * replacing the blocked set, and checking write access to the hosts file. set_distractions stores
 * the filtered category list and also rebuilds the Work profile's web filter from those
 * categories' domains. Both steps run inside one with_core call, so they happen under the same
 * lock.
 */
#include "commands/distraction_commands.hpp"

#include <algorithm>
#include <iterator>

#include "commands/command_arguments.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"
#include "modules/web_filter/distraction_categories.hpp"
#include "modules/web_filter/web_filter.hpp"

namespace tandrel::commands {

using modules::WebFilter;

std::string distraction_choices_json(const std::vector<DistractionChoice>& choices) {
  std::string out;
  json::write_list(out, choices, [](std::string& o, const DistractionChoice& choice) {
    json::ObjectWriter object(o);
    json::write_string(object.key("id"), choice.id);
    json::write_string(object.key("label"), choice.label);
    json::write_bool(object.key("blocked"), choice.blocked);
    object.close();
  });
  return out;
}

Result<std::vector<DistractionChoice>> get_distractions(switching::AppState& state) {
  return state.with_core([](switching::Core& core) -> Result<std::vector<DistractionChoice>> {
    auto stored = core.store().get_blocked_categories();
    if (!stored) return fail(stored.error());
    std::vector<DistractionChoice> choices;
    // The list follows the order of DISTRACTION_CATEGORIES, and stored ids that match no known
    // category are left out; each lookup scans the stored list from the start.
    for (const auto& category : modules::DISTRACTION_CATEGORIES) {
      const bool blocked = std::find(stored->begin(), stored->end(), category.id) != stored->end();
      choices.push_back({std::string(category.id), std::string(category.label), blocked});
    }
    return choices;
  });
}

Status set_distractions(switching::AppState& state, const std::vector<std::string>& category_ids) {
  return state.with_core([&](switching::Core& core) -> Status {
    std::vector<std::string> kept;
    // Any id that is_distraction_category refuses is dropped without a refusal, so a list made
    // only of unknown ids stores an empty set and clears the filter.
    std::copy_if(category_ids.begin(), category_ids.end(), std::back_inserter(kept),
                 [](const std::string& id) { return modules::is_distraction_category(id); });
    auto& store = core.store();
    // The category list is saved first, and a failed save returns before the Work profile is
    // touched.
    if (auto saved = store.set_blocked_categories(kept); !saved) return saved;

    auto domains = modules::domains_for_categories(kept);
    auto existing = store.get_profile(Mode::Work);
    if (!existing) return fail(existing.error());
    // A missing Work profile is created with its display name and a default config, so
    // distractions can be set before any Work profile exists.
    Profile work =
        existing->value_or(Profile{Mode::Work, std::string(mode_display_name(Mode::Work)), {}});
    // No domains means the profile gets no web filter at all rather than an empty one.
    if (domains.empty()) {
      work.config.web_filter.reset();
    } else {
      work.config.web_filter = WebFilterConfig{std::move(domains)};
    }
    return store.upsert_profile(work);
  });
}

bool ensure_blocker_access(const platform::Services& services) {
  const auto path = services.paths.resolve(WebFilter::kHostsPath);
  // Only the write access is asked for here: no rewrite, so no journal.
  return WebFilter(services, modules::hosts::HostsFiles{.hosts = path, .journal = {}})
      .ensure_writable(path);
}

void add_distraction_commands(std::vector<CommandRow>& rows) {
  rows.push_back(
      state_command("get_distractions", [](switching::AppState& state) -> Result<std::string> {
        auto choices = get_distractions(state);
        if (!choices) return fail(std::move(choices).error());
        return distraction_choices_json(*choices);
      }));
  rows.push_back({"set_distractions", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    auto ids = call.required("categoryIds", string_list_argument);
                    if (!ids) return call.rejected();
                    auto stored = set_distractions(*state, *ids);
                    if (!stored) return answer_from(fail(std::move(stored).error()));
                    return Answer{true, "null"};
                  }});
  rows.push_back({"ensure_blocker_access", [](CommandCall& call) {
                    const bool writable = ensure_blocker_access(call.app().services());
                    // The result is a bare JSON boolean, so an unwritable hosts file is answered
                    // as ok with false, never as an error.
                    return Answer{true, writable ? "true" : "false"};
                  }});
}

}  // namespace tandrel::commands
