// Trimming of Unicode white space (the characters with the White_Space property) at both ends of UTF-8
// text, as the desktop services compare what the page and outside programs hand them. Pure functions.
#pragma once

#include <string_view>

namespace velto::desktop {

// `text` without Unicode white space at either end. Bytes that are not UTF-8 count as other characters.
std::string_view trim_unicode(std::string_view text);

}  // namespace velto::desktop
