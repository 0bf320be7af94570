// Whether a window tool can show its windows, checked before Qt starts: without a display, Qt
// aborts with a line in English (status 134) where a user needs to be told, in Spanish, what is
// missing.
//
// A run needs a display unless the platform asked for needs none. The platform is the value of
// "-platform" (or "--platform") on the command line, else of QT_QPA_PLATFORM: a list of names
// separated by ';', each perhaps followed by ':' and its options, which Qt tries in turn. Only
// xcb (X11) and the wayland platforms need a display; none asked means Qt's default, which is one
// of them. The test suite's offscreen platform, and eglfs, linuxfb, vnc and the like, need none.
// A display is there when DISPLAY or WAYLAND_DISPLAY is set and not empty.
#pragma once

namespace gui {

// Whether Qt started with these arguments and the environment would have to reach a display.
bool NeedsDisplay(int argc, char** argv);

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY).
bool HasDisplay();

// True when the tool can start. Otherwise prints "No hay pantalla: <tool> necesita una sesión
// gráfica (DISPLAY o WAYLAND_DISPLAY)" on the standard error, in the charset of the locale as the
// console tools do (platform/console_charset.h), and returns false: main then ends with status 1.
bool CanShowWindows(const char* tool, int argc, char** argv);

}  // namespace gui
