// The install-files page, last of the wizard: it runs the installation on an
// install thread under a progress bar, with the status line and the details
// list that the script's output fills.
#pragma once

#include <windows.h>

// The progress bar in use, once the page exists; run_sections moves it.
extern HWND progress_window;

// Starts the install thread of a page just created, once the page-shown
// callback has ended: no script code may run beside the sections, and both
// use the same scratch buffers. `shown_page` is the page in place after the
// callback; the thread starts only when that is still the install page.
void start_install_thread(HWND shown_page);

INT_PTR CALLBACK install_files_page_proc(HWND window, UINT message, WPARAM first, LPARAM second);
