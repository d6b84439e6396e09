#pragma once
// The text of "file://" URLs as the Linux stand-ins write and read them.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/expected.hpp"

namespace tandrel::platform::linux_standin {

// "file://" followed by the absolute path with every byte percent-encoded
// (upper-case hex) except A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = : @ /.
std::string file_url_of_absolute_path(std::string_view absolute_path);

// The decoded path of a "file:" URL whose host is empty or "localhost"; the
// query and fragment are not part of it. A trailing "/" is dropped unless
// the path is "/" alone. None for other URLs and for a path that decodes to
// a NUL byte or is empty.
std::optional<std::string> path_of_file_url(std::string_view url);

// The path made absolute against the working directory. Fails with EINVAL
// when the path is empty or holds a NUL byte, and with the system's error
// when the working directory cannot be read.
expected<std::string, std::error_code> absolute_path(const std::string& path);

}  // namespace tandrel::platform::linux_standin
