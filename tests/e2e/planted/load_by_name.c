/* The control of the planting tests: loads the library named on its command
   line by name alone, as a program does that has not restricted its search.
   Exit code 0 when it was loaded, 1 when not, 2 without an argument. Started
   from the folder of planted libraries, it shows that the search order of
   the test's Wine reaches them. */
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return LoadLibraryA(argv[1]) ? 0 : 1;
}
