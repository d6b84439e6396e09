#pragma once
// What every request to the organisation portal shares: the base address,
// the time limit and the texts of a status code.

#include <chrono>
#include <string>
#include <string_view>

namespace tandrel::managed {

// Total time limit of one portal request.
inline constexpr std::chrono::milliseconds kPortalTimeout{15000};

// The portal URL with every trailing "/" removed ("x//" gives "x").
std::string_view portal_base(std::string_view portal_url);

// The code and its standard reason phrase ("404 Not Found"), whatever
// phrase the server sent; "599 <unknown status code>" for codes without one.
std::string status_text(int code);

}  // namespace tandrel::managed
