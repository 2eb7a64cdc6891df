/*
 * quillmar_plugin.h: everything a Quillmar plug-in library needs.
 *
 * A plug-in is a Windows DLL. The installer's call_library instruction loads
 * it with LoadLibraryA, finds an exported function by name with
 * GetProcAddress and calls it with four arguments:
 *
 *     void QM_CDECL function(HWND window, int slot_size, char* slots, StackNode** stack);
 *
 *   window     the wizard's main window, or NULL when the installer runs
 *              silently (or before the window exists);
 *   slot_size  the size of one variable slot in bytes: QM_SLOT_SIZE (1024);
 *   slots      the address of variable slot 0. The QM_SLOT_COUNT slots lie
 *              one after another, slot_size bytes each, in the order of the
 *              QM_VAR_... / QM_COMMAND_LINE ... indices below; every slot
 *              holds a zero-terminated text of at most slot_size - 1 bytes;
 *   stack      the address of the installer's string stack top pointer
 *              (NULL-terminated list of StackNode, top first; *stack is NULL
 *              when the stack is empty).
 *
 * The return value is ignored. The function runs on the installer's own
 * thread, so it may use the window (send it messages, show a message box on
 * it) but must return for the installer to go on.
 *
 * Rules
 *   - A slot is written in place and always stays terminated within
 *     slot_size bytes: never write past slots + slot_size * QM_SLOT_COUNT.
 *   - Stack nodes come from the global heap: GlobalAlloc(GPTR,
 *     sizeof(StackNode)) for a node you push, GlobalFree for a node you pop.
 *     A node's text is at most QM_SLOT_SIZE - 1 bytes plus the terminator.
 *     Do not trust a node's text to be terminated: copy it with a bound.
 *   - Texts are in the installer's ANSI code page.
 *   - When the script loads the library with keep_loaded set, the library
 *     stays loaded after the call and its globals keep their values for the
 *     next call; otherwise it is unloaded after each call.
 *
 * Calling convention
 *   i686:   __cdecl: arguments pushed from last to first, the caller removes
 *           them. Exported __cdecl functions keep their plain names in the
 *           export table ("upper", not "_upper"), which is the name the
 *           script gives.
 *   x86_64: there is only the one Microsoft x64 convention (first four
 *           arguments in RCX, RDX, R8, R9, 32 bytes of shadow space reserved by
 *           the caller); compilers accept and ignore __cdecl there.
 *   Declare functions with QM_PLUGIN_FUNCTION(name) and both are right.
 *
 * The helpers below use only kernel32 and user32 (lstrcpynA, lstrlenA,
 * GlobalAlloc, GlobalFree, wsprintfA), so a plug-in needs no C runtime.
 *
 * Plain C (C89 with inline as the compiler allows), usable from C++.
 *
 * Defining QM_PLUGIN_LAYOUT_ONLY before the include gives only the slot
 * constants and indices, which need no platform headers.
 */
#ifndef QUILLMAR_PLUGIN_LAYOUT_H
#define QUILLMAR_PLUGIN_LAYOUT_H

/* ---- Slots ------------------------------------------------------------- */

/* Bytes in one variable slot and in one stack node's text, terminator included. */
#define QM_SLOT_SIZE 1024
/* Number of variable slots. */
#define QM_SLOT_COUNT 25

/* Slot indices. */
enum QmSlotIndex {
    QM_VAR_0 = 0,
    QM_VAR_1, QM_VAR_2, QM_VAR_3, QM_VAR_4, QM_VAR_5, QM_VAR_6, QM_VAR_7,
    QM_VAR_8, QM_VAR_9, QM_VAR_10, QM_VAR_11, QM_VAR_12, QM_VAR_13, QM_VAR_14,
    QM_VAR_15, QM_VAR_16, QM_VAR_17, QM_VAR_18,
    QM_VAR_19 = 19,
    QM_COMMAND_LINE = 20, /* the installer's command line */
    QM_INSTALL_DIR = 21,  /* the installation folder */
    QM_OUTPUT_DIR = 22,   /* the folder files are extracted into */
    QM_EXE_DIR = 23,      /* the folder of the installer itself */
    QM_LANG_ID = 24       /* the language id, as decimal text */
};
#define QM_USER_VAR_COUNT 20

#endif /* QUILLMAR_PLUGIN_LAYOUT_H */

#if !defined(QM_PLUGIN_LAYOUT_ONLY) && !defined(QUILLMAR_PLUGIN_H)
#define QUILLMAR_PLUGIN_H

/* ---- The string stack ---------------------------------------------------- */

/* One node of the string stack: 1028 bytes on i686, 1032 on x86_64 (an
 * 8-byte pointer; the text array adds no padding). */
typedef struct StackNode {
    struct StackNode* next; /* the node below; NULL for the bottom node */
    char text[QM_SLOT_SIZE];
} StackNode;

/* ---- Declaring a plug-in function ------------------------------------------ */

#ifdef _WIN32

#include <windows.h>

#ifdef __cplusplus
#define QM_EXTERN_C extern "C"
#else
#define QM_EXTERN_C
#endif

/* The calling convention (see above); on x86_64 the keyword changes nothing. */
#define QM_CDECL __cdecl

/* The type of an exported plug-in function, for those who call one. */
typedef void(QM_CDECL* QmPluginFunction)(HWND window, int slot_size, char* slots, StackNode** stack);

/* Declares and defines an exported plug-in function `name` with the four
 * parameters window, slot_size, slots and stack:
 *
 *     QM_PLUGIN_FUNCTION(hello) {
 *         qm_push(stack, "hello");
 *     }
 */
#define QM_PLUGIN_FUNCTION(name)                                                                            \
    QM_EXTERN_C __declspec(dllexport) void QM_CDECL name(HWND window, int slot_size, char* slots,          \
                                                         StackNode** stack)

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define QM_INLINE static inline
#else
#define QM_INLINE static __inline
#endif

/* ---- Helpers ----------------------------------------------------------------------- */

/* The address of slot `index` (0..QM_SLOT_COUNT-1), or NULL for any other index. */
QM_INLINE char* qm_slot(char* slots, int index) {
    if (!slots || index < 0 || index >= QM_SLOT_COUNT) return NULL;
    return slots + index * QM_SLOT_SIZE;
}

/* Copies `text` (NULL: "") into slot `index`, cut to QM_SLOT_SIZE - 1 bytes and
 * always terminated. Returns 0, or nonzero (and writes nothing) for a bad index. */
QM_INLINE int qm_set_slot(char* slots, int index, const char* text) {
    char* slot = qm_slot(slots, index);
    if (!slot) return 1;
    lstrcpynA(slot, text ? text : "", QM_SLOT_SIZE);
    return 0;
}

/* Takes the top text off the stack into `buffer` (`size` bytes, at most
 * QM_SLOT_SIZE are used; a NULL buffer or a size below 1 just drops the text),
 * cut to size - 1 bytes and terminated, and frees its node. Returns 0, or
 * nonzero when the stack was empty (the buffer is then left as it was). */
QM_INLINE int qm_pop(StackNode** stack, char* buffer, int size) {
    StackNode* top;
    if (!stack || !*stack) return 1;
    top = *stack;
    if (buffer && size > 0) lstrcpynA(buffer, top->text, size < QM_SLOT_SIZE ? size : QM_SLOT_SIZE);
    *stack = top->next;
    GlobalFree(top);
    return 0;
}

/* Pushes a copy of `text` (NULL: ""), cut to QM_SLOT_SIZE - 1 bytes. Returns 0,
 * or nonzero when no node could be allocated (the stack is unchanged). */
QM_INLINE int qm_push(StackNode** stack, const char* text) {
    StackNode* node;
    if (!stack) return 1;
    node = (StackNode*)GlobalAlloc(GPTR, sizeof(StackNode));
    if (!node) return 1;
    lstrcpynA(node->text, text ? text : "", QM_SLOT_SIZE);
    node->next = *stack;
    *stack = node;
    return 0;
}

/* The number of texts on the stack. */
QM_INLINE int qm_stack_depth(StackNode* const* stack) {
    int depth = 0;
    const StackNode* node;
    if (!stack) return 0;
    for (node = *stack; node; node = node->next) ++depth;
    return depth;
}

/* Reads `text` as the script reads numbers: "0x"/"0X" and hexadecimal digits;
 * "0" followed by a digit 0-7: octal; otherwise an optional '-' and decimal
 * digits. Reading stops at the first character that is not a digit of the
 * form, nothing is skipped, and arithmetic wraps at 32 bits. Text that starts
 * with no digit (and NULL) reads 0. */
QM_INLINE int qm_parse_int(const char* text) {
    unsigned int value = 0;
    int negative = 0;
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (text += 2;; ++text) {
            unsigned int digit;
            if (*text >= '0' && *text <= '9') digit = (unsigned int)(*text - '0');
            else if (*text >= 'a' && *text <= 'f') digit = (unsigned int)(*text - 'a' + 10);
            else if (*text >= 'A' && *text <= 'F') digit = (unsigned int)(*text - 'A' + 10);
            else break;
            value = value * 16u + digit;
        }
    } else if (text[0] == '0' && text[1] >= '0' && text[1] <= '7') {
        for (++text; *text >= '0' && *text <= '7'; ++text) value = value * 8u + (unsigned int)(*text - '0');
    } else {
        if (*text == '-') {
            negative = 1;
            ++text;
        }
        for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + (unsigned int)(*text - '0');
    }
    if (negative) value = 0u - value;
    /* The two's complement reading, without an implementation-defined cast. */
    return value <= 0x7FFFFFFFu ? (int)value : -(int)(~value) - 1;
}

/* Writes `value` as signed decimal into `buffer`, which needs 12 bytes.
 * Returns the number of characters written. */
QM_INLINE int qm_format_int(char* buffer, int value) {
    return wsprintfA(buffer, "%d", value);
}

/* Writes `value` as signed decimal into slot `index`; as qm_set_slot. */
QM_INLINE int qm_set_slot_int(char* slots, int index, int value) {
    char text[12];
    qm_format_int(text, value);
    return qm_set_slot(slots, index, text);
}

/* Pushes `value` as signed decimal; as qm_push. */
QM_INLINE int qm_push_int(StackNode** stack, int value) {
    char text[12];
    qm_format_int(text, value);
    return qm_push(stack, text);
}

#endif /* _WIN32 */

#endif /* QUILLMAR_PLUGIN_H */
