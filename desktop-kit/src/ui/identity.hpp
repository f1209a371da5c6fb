#pragma once
// The identity record's texts as the window shows them: empty until the program entry has set the record, so the
// chrome renders (with blanks) even before it.

#include <string>

namespace desktop_kit::ui::identity {

std::string id();
std::string name();
std::string version();

}  // namespace desktop_kit::ui::identity
