#pragma once
// Readers of the documents managed mode takes from outside: the signed
// envelope, the configuration document inside it and the provisioning
// file. All are objects only; unknown keys are skipped at every level, a
// known key given twice fails, null only where a field allows it, and only
// white space may follow the object. Errors carry the JSON reader's text
// with its position.

#include <string_view>

#include "json/json.hpp"
#include "managed/config_document.hpp"

namespace tandrel::managed {

// The algorithm an envelope without one is taken to name.
std::string_view default_algorithm();

json::JsonResult<SignedConfigEnvelope> read_envelope(std::string_view text);
json::JsonResult<Config> read_config(std::string_view text);
json::JsonResult<Provisioning> read_provisioning(std::string_view text);

}  // namespace tandrel::managed
