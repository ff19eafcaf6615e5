// The layout rule for types held in std::expected, checked by the compiler beside each such type.
//
// libc++ 16 places the has-value flag of std::expected<T, E> in the tail padding of T (or E), and
// building the value there may overwrite the flag: a value then reads as an error (LLVM bug 68552,
// fixed in libc++ 18). So a class type held in a std::expected must end without padding, and one
// whose members could leave some says so beside its definition:
//   static_assert(model::fits_in_expected<Day>, "tail padding: see model/expected_layout.hpp");
// A type that fails gets its members reordered or narrowed until its last member ends where its size
// ends (small members in front of larger ones, or a larger member last). A std::optional<T>
// has its own flag after T, so it leaves tail padding whenever T is aligned to more than one byte.
#pragma once

#include <type_traits>

namespace elvarin::model {
namespace layout_detail {

// The layout libc++ 16 gives std::expected: a flag that may live in the value's tail padding.
template <class T>
struct FlagAfter {
  [[no_unique_address]] T value;
  bool flag;
};

}  // namespace layout_detail

// True when nothing can be placed in T's tail padding. Empty types qualify: building one writes nothing.
template <class T>
inline constexpr bool fits_in_expected = std::is_empty_v<T> || sizeof(layout_detail::FlagAfter<T>) > sizeof(T);

}  // namespace elvarin::model
