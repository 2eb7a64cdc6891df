// The common controls library, looked up in the system folder.
#include "ui/common_controls.h"

#include "fs/system_libraries.h"

// Loaded at start-up and kept: the window classes of the controls live in it.
static HMODULE library;

// Gives 0 for every name while the library failed to load, so each caller's null check on the
// pointer also covers a missing library.
static FARPROC common_control(const char* function) { return library ? GetProcAddress(library, function) : 0; }

void init_common_controls() {
    library = load_common_controls();
    typedef void(WINAPI * InitFunction)();
    InitFunction init = (InitFunction)(void*)common_control("InitCommonControls");
    if (init) init();
}

HIMAGELIST make_image_list(HBITMAP bitmap) {
    typedef HIMAGELIST(WINAPI * CreateFunction)(int, int, UINT, int, int);
    typedef COLORREF(WINAPI * BackgroundFunction)(HIMAGELIST, COLORREF);
    typedef int(WINAPI * AddFunction)(HIMAGELIST, HBITMAP, HBITMAP);
    CreateFunction create = (CreateFunction)(void*)common_control("ImageList_Create");
    BackgroundFunction background = (BackgroundFunction)(void*)common_control("ImageList_SetBkColor");
    AddFunction add = (AddFunction)(void*)common_control("ImageList_Add");
    // All three functions must resolve, or no list is made; the 0 returned is accepted by
    // destroy_image_list.
    if (!create || !background || !add) return 0;
    // Made without ILC_MASK, so ImageList_Add gets no mask; it cuts the bitmap into as many
    // 16-pixel-wide images as its width holds, with 4 slots reserved and growth by 4.
    HIMAGELIST list = create(16, 16, ILC_COLOR32, 4, 4);
    if (!list) return 0;
    background(list, GetSysColor(COLOR_WINDOW));
    add(list, bitmap, 0);
    return list;
}

void destroy_image_list(HIMAGELIST list) {
    typedef BOOL(WINAPI * DestroyFunction)(HIMAGELIST);
    DestroyFunction destroy = (DestroyFunction)(void*)common_control("ImageList_Destroy");
    if (list && destroy) destroy(list);
}
