// The temporary file of a durable replace, under one naming scheme for every caller: beside its target,
// hidden, named after the process that writes it and a random part, and created only where nothing
// stood (a link planted under the name is never followed).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace elvarin::platform {

// ".<target>.tmp-<pid>-<16 hex digits>". The leading dot and the end, which is no name any reader
// looks for, make every reader of a library folder skip it; the process id tells whether its writer
// still lives; the random part keeps another user from guessing it.
std::string temporary_name(std::string_view target);

// What a name made by temporary_name tells: the file it was to replace and the process writing it.
struct TemporaryName {
  std::string target;
  long pid = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

// A new temporary file for `target` inside the open `folder`, write-only, with `mode` reduced by the
// umask: its name and descriptor. Fails rather than open anything that already exists.
struct CreatedTemporary {
  std::string name;
  UniqueFd fd;
};
std::expected<CreatedTemporary, std::error_code> create_temporary(int folder, std::string_view target,
                                                                  unsigned mode);

}  // namespace elvarin::platform
