// `ostrell status`: every volume, what it supports, its indexes and its store's size.
#pragma once

#include <cstdio>
#include <string>

#include "platform/support/SupportDefs.h"

namespace ostrell {

// Prints the report; returns the exit status (1 when a store could not be read).
int RunStatus(std::FILE* out, std::FILE* err);

// "string", "int32", ... for a type code, else its four characters.
std::string TypeName(type_code type);

}  // namespace ostrell
