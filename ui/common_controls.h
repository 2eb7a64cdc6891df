// The common controls (tree view, progress bar, image lists), whose library
// is loaded at run time from the system folder.
#pragma once

#include <windows.h>
#include <commctrl.h>

// Loads the library and registers its window classes; called at start-up.
void init_common_controls();

// An image list of 16 by 16 images cut from `bitmap`, on the window
// background colour; 0 when the library is missing.
HIMAGELIST make_image_list(HBITMAP bitmap);

// Destroys an image list of make_image_list; 0 is allowed.
void destroy_image_list(HIMAGELIST list);
