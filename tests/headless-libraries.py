#!/usr/bin/env python3
"""The program without a window links no GUI library: on Linux none of Qt's GUI or widget
libraries, X11, xcb, Wayland, EGL or GL among what ldd lists; on Windows none of Qt's GUI or
widget libraries, GDI, OpenGL, Direct3D or the desktop's window manager among the DLLs the
.exe imports (objdump -p). The window program, which does link them, shows the check finds them.

  headless-libraries.py HEADLESS WINDOW [OBJDUMP]
OBJDUMP: the toolchain's objdump, for a .exe (default: x86_64-w64-mingw32-objdump, objdump).
Exit status 77 (skipped, with the reason): no tool to list the libraries here.
"""

import os
import re
import shutil
import subprocess
import sys

SKIP = 77
GUI = {
    "linux": re.compile(r"^lib(Qt6(Gui|Widgets|OpenGL|XcbQpa|WaylandClient)|X11|X11-xcb|xcb|xcb-.*|"
                        r"wayland-.*|EGL|GL|GLX|GLdispatch|OpenGL|xkbcommon.*|fontconfig|"
                        r"freetype)\.so", re.I),
    "windows": re.compile(r"^(qt6(gui|widgets|opengl)\w*|gdi32|opengl32|d3d\w*|dxgi|dwmapi|"
                          r"uxtheme|dwrite|d2d1|imm32|winspool)\.dll$", re.I),
}


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def libraries(program, objdump):
    """The libraries `program` loads (ldd) or, for a .exe, imports (objdump -p), by file name."""
    if program.lower().endswith(".exe"):
        tool = objdump or shutil.which("x86_64-w64-mingw32-objdump") or shutil.which("objdump")
        if not tool:
            skip("no objdump to read the .exe's imports")
        listed = subprocess.run([tool, "-p", program], capture_output=True, text=True, check=True)
        return "windows", re.findall(r"DLL Name:\s*(\S+)", listed.stdout)
    if not shutil.which("ldd"):
        skip("no ldd here")
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    return "linux", [os.path.basename(line.split()[0]) for line in listed.stdout.splitlines()
                     if line.split()]


def gui_libraries(program, objdump):
    system, names = libraries(program, objdump)
    if not names:
        print(f"FAIL: no libraries listed for {program}")
        sys.exit(1)
    return [name for name in names if GUI[system].match(name)], names


def main():
    headless, window = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) > 3 else None
    found, names = gui_libraries(headless, objdump)
    if found:
        print(f"FAIL: {headless} links GUI libraries: {', '.join(found)}")
        sys.exit(1)
    print(f"{os.path.basename(headless)}: {', '.join(names)}")
    shown, _ = gui_libraries(window, objdump)
    if not shown:
        print(f"FAIL: the check finds no GUI library in the window program {window} either")
        sys.exit(1)
    print(f"{os.path.basename(window)} links, as it should: {', '.join(shown)}")


if __name__ == "__main__":
    main()
