#pragma once
// The one error type of the program. Its only text form is message().

#include <string>
#include <string_view>
#include <system_error>

#include "core/expected.hpp"

namespace tandrel {

enum class ErrorKind {
  ModuleFailed,
  Unsupported,
  ProfileNotFound,
  Storage,
  Serialization,
  Io,
  InvalidConfig,
  Other,
};

class TandrelError {
 public:
  // A platform failure wrapped with the module's identifier. The source
  // error's text is taken once; the source itself is not kept.
  static TandrelError module(std::string_view module_id, std::string_view message);
  static TandrelError module(std::string_view module_id, const std::error_code& ec);
  static TandrelError unsupported(std::string what);
  static TandrelError profile_not_found(std::string mode_text);
  // The database library's error: its result code and its own text.
  static TandrelError storage(int code, std::string text);
  // The JSON reader's or writer's error text, kept whole.
  static TandrelError serialization(std::string text);
  static TandrelError io(const std::error_code& ec);
  static TandrelError io(std::string text);
  static TandrelError invalid_config(std::string text);
  static TandrelError other(std::string text);
  // A wait cut short, or work refused, because the program is ending: no
  // outcome of the work itself, so nothing should be recorded as one.
  static TandrelError program_ending();

  ErrorKind kind() const { return kind_; }
  // The module identifier for ModuleFailed, empty otherwise.
  const std::string& module_id() const { return module_id_; }
  // The carried text (message, identifier, mode or wrapped error's text).
  const std::string& detail() const { return detail_; }
  // The database result code for Storage, 0 otherwise.
  int storage_code() const { return code_; }
  bool is_program_ending() const { return program_ending_; }

  std::string message() const;

 private:
  TandrelError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind_;
  std::string module_id_;
  std::string detail_;
  int code_ = 0;
  bool program_ending_ = false;
};

template <class T>
using Result = expected<T, TandrelError>;
using Status = Result<void>;

inline unexpected<TandrelError> fail(TandrelError e) {
  return unexpected<TandrelError>(std::move(e));
}

}  // namespace tandrel
