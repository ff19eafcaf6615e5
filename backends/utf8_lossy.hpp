// Folder entries are byte strings; the rest of the system handles names as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace elvarin::backends {

// `bytes` with every maximal ill-formed UTF-8 subsequence replaced by one U+FFFD; well-formed input is
// returned unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace elvarin::backends
