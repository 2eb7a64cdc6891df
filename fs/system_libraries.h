// Libraries that the stub loads by name come from the system folder only:
// never from the installer's own folder (a downloads folder may hold files
// that someone planted there) nor from the current folder.
#pragma once

#include <windows.h>

// Restricts the process's library search to the system folder, where the
// system offers that (it is looked up at run time; older systems lack it).
// Called first thing at start-up.
void restrict_library_search();

// Loads the system library `name` ("version.dll", at most 15 characters)
// by the full path of the system folder's copy: a library of the same name
// that something else loaded from elsewhere is not taken in its place.
// Returns 0 when it cannot be loaded. Libraries loaded here stay loaded.
HMODULE load_system_library(const char* name);

// The common controls library. Where the search is restricted, by its name,
// so that the system gives the version the stub's manifest asks for (a
// full path would bypass that choice); elsewhere as load_system_library.
HMODULE load_common_controls();
