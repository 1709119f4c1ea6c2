// Comparing a password a viewer sent with the one a host registered.
#pragma once

#include <string>
#include <string_view>

namespace zumar {

// True when a and b hold the same bytes. The time taken depends only on the two lengths, never
// on where the first difference lies, so timing reveals nothing of the stored password's
// content. Pure; any thread.
bool constant_time_equal(std::string_view a, std::string_view b);

// Overwrites the string's bytes before releasing them, so a password does not linger in freed
// memory. Pure; any thread.
void wipe(std::string& secret);

} // namespace zumar
