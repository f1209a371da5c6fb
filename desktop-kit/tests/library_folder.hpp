#pragma once
// A temporary library folder that ORVANE_LIBRARY names for the life of the object.

#include <cstdlib>

#include "base/testing/temp_home.hpp"

class LibraryFolder : public base::testing::TempDir {
public:
    LibraryFolder() { ::setenv("ORVANE_LIBRARY", path().c_str(), 1); }
    ~LibraryFolder() { ::unsetenv("ORVANE_LIBRARY"); }
};
