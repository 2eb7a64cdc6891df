// The uninstaller's hand-over to a temporary copy of itself.
#pragma once

// Size of the copy's command line, its terminator included.
static const int RELAUNCH_COMMAND_SIZE = 2048;

// Copies the uninstaller into the temporary folder under the first free name
// "A~TARKu_.exe" to "Z~TARKu_.exe" (deleting stale copies under the others),
// leaves the copy to be deleted at the next restart, and starts it with the
// arguments of this process and "_=" followed by the install directory
// (InstallDir from "/D=", else the uninstaller's own folder). Sets the
// pending message when no copy could be started, when this process is itself
// a copy, when the directory is not a valid install directory, or when the
// command line would not fit. Never waits for the copy.
void relaunch_uninstaller();
