/*
 * textfun.dll: a small example plug-in of text functions on the installer's
 * string stack and variable slots.
 *
 *   upper         pops a text, pushes it in upper case
 *   join          pops a, then b; pushes a followed by b (cut to 1023 bytes)
 *   length        pops a text, writes its length in bytes into $var0
 *   find          pops a haystack, then a needle; pushes the byte offset of the
 *                 needle's first occurrence in the haystack (0 for an empty
 *                 needle), or -1 when it does not occur
 *   install_path  pops a name, pushes the installation folder, a backslash
 *                 and the name (cut to 1023 bytes); an empty installation
 *                 folder gives the name alone
 *   count         takes nothing; pushes how many times it has been called
 *                 since the library was loaded (1 on the first call)
 *
 * Errors: a function that finds fewer texts on the stack than it takes leaves
 * the stack exactly as it was and writes "error" into $var0. Otherwise $var0
 * is left alone (except by `length`, whose result it is), so a script that
 * wants to check clears $var0 before the call.
 *
 * Built without the C runtime: the entry point is DllMain and only kernel32
 * and user32 are imported.
 */
#include "quillmar_plugin.h"

/* Calls of `count` since the library was loaded. */
static int call_count;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* Reports a missing argument (or a failed allocation) in $var0. */
static void set_error(char* slots) {
    qm_set_slot(slots, QM_VAR_0, "error");
}

/* Nonzero (and the error reported) when the stack holds fewer than `needed` texts. */
static int missing_arguments(char* slots, StackNode** stack, int needed) {
    if (qm_stack_depth(stack) >= needed) return 0;
    set_error(slots);
    return 1;
}

/* Pushes `text`, or reports the error when no node could be allocated. */
static void push_result(char* slots, StackNode** stack, const char* text) {
    if (qm_push(stack, text)) set_error(slots);
}

QM_PLUGIN_FUNCTION(upper) {
    char text[QM_SLOT_SIZE];
    (void)window;
    (void)slot_size;
    if (missing_arguments(slots, stack, 1)) return;
    qm_pop(stack, text, sizeof text);
    CharUpperA(text);
    push_result(slots, stack, text);
}

QM_PLUGIN_FUNCTION(join) {
    char text[QM_SLOT_SIZE];
    int length;
    (void)window;
    (void)slot_size;
    if (missing_arguments(slots, stack, 2)) return;
    qm_pop(stack, text, sizeof text);
    length = lstrlenA(text);
    /* b goes straight after a, into what is left of the buffer (at least
       the terminator's byte). */
    qm_pop(stack, text + length, (int)sizeof text - length);
    push_result(slots, stack, text);
}

QM_PLUGIN_FUNCTION(length) {
    char text[QM_SLOT_SIZE];
    (void)window;
    (void)slot_size;
    if (missing_arguments(slots, stack, 1)) return;
    qm_pop(stack, text, sizeof text);
    qm_set_slot_int(slots, QM_VAR_0, lstrlenA(text));
}

QM_PLUGIN_FUNCTION(find) {
    char haystack[QM_SLOT_SIZE];
    char needle[QM_SLOT_SIZE];
    int at = -1;
    int i;
    (void)window;
    (void)slot_size;
    if (missing_arguments(slots, stack, 2)) return;
    qm_pop(stack, haystack, sizeof haystack);
    qm_pop(stack, needle, sizeof needle);
    for (i = 0; at < 0; ++i) {
        int j = 0;
        while (needle[j] && haystack[i + j] == needle[j]) ++j;
        if (!needle[j]) at = i;
        else if (!haystack[i]) break;
    }
    {
        char result[12];
        qm_format_int(result, at);
        push_result(slots, stack, result);
    }
}

QM_PLUGIN_FUNCTION(install_path) {
    char path[QM_SLOT_SIZE];
    const char* folder = qm_slot(slots, QM_INSTALL_DIR);
    int length;
    (void)window;
    (void)slot_size;
    if (missing_arguments(slots, stack, 1)) return;
    /* The slot is copied with a bound: a slot is never trusted to be
       terminated. */
    path[0] = 0;
    if (folder) lstrcpynA(path, folder, sizeof path);
    length = lstrlenA(path);
    if (length > 0 && path[length - 1] != '\\' && length < (int)sizeof path - 1) {
        path[length++] = '\\';
        path[length] = 0;
    }
    qm_pop(stack, path + length, (int)sizeof path - length);
    push_result(slots, stack, path);
}

QM_PLUGIN_FUNCTION(count) {
    (void)window;
    (void)slot_size;
    ++call_count;
    if (qm_push_int(stack, call_count)) set_error(slots);
}
