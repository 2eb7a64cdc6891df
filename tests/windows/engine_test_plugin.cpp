// A plug-in library for the engine's tests: functions that read and change
// the slots and the string stack the way plug-ins do, one that keeps state
// between calls, one that breaks the 1024-byte rule, and a plain function
// without arguments.
#include <windows.h>

#include "engine/engine.h"
#include "engine/varslots.h"

#define PLUGIN extern "C" __declspec(dllexport) void __cdecl

namespace {

int calls = 0;

void push(StackNode** top, const char* text) {
    StackNode* node = (StackNode*)GlobalAlloc(GPTR, sizeof(StackNode));
    lstrcpynA(node->text, text, sizeof(node->text));
    node->next = *top;
    *top = node;
}

}  // namespace

// Pops a text into $var5 ("popped: " and the text, or "empty"), writes the
// window handle and the slot size into $var6, and pushes "from the plug-in".
PLUGIN exchange(HWND window, int slot_size, char* slots, StackNode** top) {
    char* var5 = slots + 5 * slot_size;
    if (StackNode* node = *top) {
        wsprintfA(var5, "popped: %s", node->text);
        *top = node->next;
        GlobalFree(node);
    } else {
        lstrcpyA(var5, "empty");
    }
    wsprintfA(slots + 6 * slot_size, "%d %d", (int)(LONG_PTR)window, slot_size);
    push(top, "from the plug-in");
}

// Counts its calls in a global, into $var7 and onto the stack.
PLUGIN count(HWND, int slot_size, char* slots, StackNode** top) {
    ++calls;
    wsprintfA(slots + 7 * slot_size, "%d", calls);
    push(top, slots + 7 * slot_size);
}

// Fills $var8 and the text of a new node to their last byte, without a
// terminator.
PLUGIN overrun(HWND, int slot_size, char* slots, StackNode** top) {
    for (int i = 0; i < slot_size; ++i) slots[8 * slot_size + i] = 'x';
    push(top, "");
    for (unsigned i = 0; i < sizeof((*top)->text); ++i) (*top)->text[i] = 'y';
}

// Called without arguments: leaves a mark in the environment. (Without
// arguments the two conventions agree; the C one keeps the name undecorated.)
extern "C" __declspec(dllexport) void __cdecl plain() { SetEnvironmentVariableA("QM_PLAIN_CALLED", "yes"); }
