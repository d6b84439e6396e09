/*
 * Builds each kind of error through a named factory that sets the kind and the carried text. Where
 * a kind uses one, the factory also sets the module identifier, the storage code or the ending
 * flag. message() then puts a prefix on the text according to the kind.
 */
#include "core/error.hpp"

namespace tandrel {

TandrelError TandrelError::module(std::string_view module_id, std::string_view message) {
  TandrelError e(ErrorKind::ModuleFailed, std::string(message));
  e.module_id_ = std::string(module_id);
  return e;
}

TandrelError TandrelError::module(std::string_view module_id, const std::error_code& ec) {
  // Only the code's message text is kept; the numeric code itself is dropped.
  return module(module_id, ec.message());
}

TandrelError TandrelError::unsupported(std::string what) {
  return {ErrorKind::Unsupported, std::move(what)};
}

TandrelError TandrelError::profile_not_found(std::string mode_text) {
  return {ErrorKind::ProfileNotFound, std::move(mode_text)};
}

TandrelError TandrelError::storage(int code, std::string text) {
  TandrelError e(ErrorKind::Storage, std::move(text));
  e.code_ = code;
  return e;
}

TandrelError TandrelError::serialization(std::string text) {
  return {ErrorKind::Serialization, std::move(text)};
}

TandrelError TandrelError::io(const std::error_code& ec) {
  return {ErrorKind::Io, ec.message()};
}

TandrelError TandrelError::io(std::string text) {
  return {ErrorKind::Io, std::move(text)};
}

TandrelError TandrelError::invalid_config(std::string text) {
  return {ErrorKind::InvalidConfig, std::move(text)};
}

TandrelError TandrelError::other(std::string text) {
  return {ErrorKind::Other, std::move(text)};
}

TandrelError TandrelError::program_ending() {
  // Reported as Other, so message() gives the bare text; only is_program_ending tells it apart
  // from other errors.
  TandrelError e(ErrorKind::Other, "the program is ending");
  e.program_ending_ = true;
  return e;
}

std::string TandrelError::message() const {
  switch (kind_) {
    case ErrorKind::ModuleFailed:
      return "module '" + module_id_ + "' failed: " + detail_;
    case ErrorKind::Unsupported:
      // For Unsupported the carried text is the module identifier, which is why it sits inside the
      // quotes.
      return "module '" + detail_ + "' is not supported on this platform";
    case ErrorKind::ProfileNotFound:
      return "profile not found: " + detail_;
    case ErrorKind::Storage:
      return "storage error: " + detail_;
    case ErrorKind::Serialization:
      return "serialization error: " + detail_;
    case ErrorKind::Io:
      return "io error: " + detail_;
    case ErrorKind::InvalidConfig:
      return "invalid configuration: " + detail_;
    case ErrorKind::Other:
      return detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators; every named kind returns inside
  // the switch.
  return detail_;
}

}  // namespace tandrel
