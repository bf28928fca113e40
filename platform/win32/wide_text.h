#pragma once

#include <string>
#include <string_view>

namespace tervane::platform::wide {

// Our texts are UTF-8; the Windows calls take and give UTF-16. Invalid input becomes U+FFFD
// rather than cutting the text short.
std::wstring FromUtf8(std::string_view text);
std::string ToUtf8(std::wstring_view text);

// The system's words for a Windows error number, without the trailing line break
// ("error 1234" when the system has none).
std::string ErrorText(unsigned long error);

}  // namespace tervane::platform::wide
