#include <windows.h>

#include "host/app/app.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return slatewing::host::user_main(); }
