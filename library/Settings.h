#pragma once
// The library's settings are text; the numbers among them read back here.
#include <map>
#include <string>

namespace library {

// The whole number kept under `name`; `otherwise` when none is, or the text
// is not one.
long long SettingNumber(const std::map<std::string, std::string>& settings, const char* name, long long otherwise);

}  // namespace library
