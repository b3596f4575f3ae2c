// SPDX-License-Identifier: MIT
// version.cpp: the version of the library as built, for a program that
// compares it with that of the header it was compiled against
// (tests/install/consumer.cpp does).
#include "regexp.h"

int regversion() { return REGEXP_VERSION; }
