// zumar: the desktop application, host and viewer at once.
#include "app/window.h"

int main() { return zumar::run_window(); }
