// Reads other applications through AT-SPI for a program that hosts GTK's
// accessibility bridge and so cannot call libatspi itself: requests on
// standard input, replies on standard output, one JSON line each.
#include <unistd.h>

#include "platform/ax.hpp"

int main() { return platform::ax::serve_reader(STDIN_FILENO, STDOUT_FILENO); }
