#pragma once
#include <QString>

#include <string>

namespace vexa {

// Characters of a connection's name that the window lists; a longer name is cut and
// ends in "…". More than the list can ever show, few enough that measuring and
// drawing a name costs nothing (a name of a megabyte, read from a file or a broker,
// slowed every action of the window to seconds).
inline constexpr int kConnectionCaptionChars = 256;

// A connection's name as the window lists it: on one line, control characters and line
// or paragraph separators as blanks, at most kConnectionCaptionChars characters.
QString ConnectionCaption(const std::string& aName);

}  // namespace vexa
